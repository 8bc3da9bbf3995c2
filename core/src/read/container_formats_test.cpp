// Containers recognised by content (the all_formats option): Java keystores,
// PKCS#12 files of any name and PKCS#7 bundles, against the committed
// fixtures made by keytool and openssl (tools/make_keystore_fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/container.h"
#include "keystore_builder.h"
#include "read/container_internal.h"
#include "temp_tree.h"
#include "test_certs.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::string fixture(const std::string& name) { return testing::read_text(std::string(BRIMVALE_TESTDATA) + "/" + name); }

const std::string kFuture =
    "Java keystore found \u2014 JKS parsing lands in a future update; convert with keytool -importkeystore for now";
const std::string kBadKeystore = "Java keystore could not be read \u2014 ";
const std::string kBadPkcs7 = "PKCS#7 bundle could not be read \u2014 ";
const std::string kNotParsed = "has a certificate extension but did not parse: not a valid X.509 certificate";

const std::vector<std::string> kKeystoreNames = {"ca.keystore.example", "ca.keystore.example", "leaf.keystore.example",
                                                 "other.keystore.example"};  // ca twice: trusted, and in leaf's chain
const std::vector<std::string> kBundleNames = {"ca.keystore.example", "leaf.keystore.example",
                                               "other.keystore.example"};
const std::vector<std::string> kChainNames = {"ca.keystore.example", "leaf.keystore.example"};

struct Case {
  std::string what;
  std::string name;     // the file's name
  std::string content;  // its bytes
  std::vector<std::string> passwords;
  std::vector<std::string> off_names;  // certificates with the option off (sorted)
  std::vector<std::string> on_names;   // and on
  std::vector<std::pair<Severity, std::string>> off_findings, on_findings;
  bool not_opened;  // said with the option off
};

std::vector<std::string> sorted_names(const FileOutcome& out, const std::string& location) {
  std::vector<std::string> names;
  for (const auto& [record, where] : out.certs) {
    EXPECT_EQ(where, location);
    names.push_back(record.common_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<Severity, std::string>> findings_of(const FileOutcome& out, const std::string& location) {
  std::vector<std::pair<Severity, std::string>> got;
  for (const Finding& f : out.findings) {
    EXPECT_EQ(f.subject, location);
    EXPECT_FALSE(f.fingerprint.has_value());
    const bool container = f.detail.starts_with("Java") || f.detail.starts_with("PKCS#7");
    EXPECT_EQ(f.kind, container ? FindingKind::unsupported_container : FindingKind::unreadable) << f.detail;
    got.emplace_back(f.severity, f.detail);
  }
  return got;
}

TEST(ContainerAllFormats, EachKindByContentWhateverItsNameAndOnlyWhenAsked) {
  const std::string jks = fixture("keystore/store.jks");
  const std::string jceks = fixture("keystore/store.jceks");
  const std::string p7b = fixture("pkcs7/chain.p7b");
  const std::string p7b_pem = fixture("pkcs7/chain-pem.p7b");
  const std::string bundle = fixture("keystore/certs.pem");
  const std::string signed_names[] = {"signer.pkcs7.example", "signing-ca.pkcs7.example"};
  const std::vector<std::string> kSigned(std::begin(signed_names), std::end(signed_names));
  const auto info = [](std::string d) { return std::vector<std::pair<Severity, std::string>>{{Severity::info, d}}; };
  const auto truncated_jks = info(kBadKeystore + "truncated JKS keystore: entry 1 of 3 ends early");
  const auto no_keystore = info(kBadKeystore + "not a Java keystore (unknown magic number)");
  const auto truncated_p7b = info(kBadPkcs7 + "malformed PKCS#7: the ContentInfo is truncated or malformed");
  std::vector<std::string> kBundleAndChainNames = kBundleNames;
  kBundleAndChainNames.insert(kBundleAndChainNames.end(), kChainNames.begin(), kChainNames.end());
  std::sort(kBundleAndChainNames.begin(), kBundleAndChainNames.end());
  // clang-format off
  const std::vector<Case> cases = {
      {"JKS without a name that says so", "cacerts", jks, {}, {}, kKeystoreNames, {}, {}, true},
      {"JCEKS, secret keys stepped over", "app.keystore", jceks, {}, {}, kKeystoreNames, {}, {}, true},
      {".jks, a wrong password: listed all the same", "store.jks", jks, {"wrong"}, {}, kKeystoreNames, info(kFuture), {}, true},
      {".jks, the right password", "store.jks", jks, {"changeit"}, {}, kKeystoreNames, info(kFuture), {}, true},
      {"truncated JKS", "truststore", jks.substr(0, 100), {}, {}, {}, {}, truncated_jks, true},
      {".jks that is no keystore", "notes.jks", "hello", {}, {}, {}, info(kFuture), no_keystore, true},
      {"PKCS#7 DER", "chain.p7b", p7b, {}, {}, kChainNames, {}, {}, true},
      {"PKCS#7 DER with a certificate extension", "chain.cer", p7b, {}, {}, kChainNames, info(kNotParsed), {}, true},
      {"PKCS#7 PEM", "chain-pem.p7b", p7b_pem, {}, {}, kChainNames, {}, {}, true},
      {"PKCS#7 PEM without a .p7b name", "bundle.txt", p7b_pem, {}, {}, kChainNames, {}, {}, true},
      {"PKCS#7 PEM after other text, in a .p7c", "chain.p7c", "exported\n" + p7b_pem, {}, {}, kChainNames, {}, {}, true},
      {"PKCS#7 PEM after other text, no .p7b name", "chain.txt", "exported\n" + p7b_pem, {}, {}, kChainNames, {}, {}, true},
      {"PKCS#7 PEM after certificates", "chain.pem", bundle + p7b_pem, {}, kBundleNames, kBundleAndChainNames, {}, {}, true},
      {"BER CMS with streamed content", "mail.p7m", fixture("pkcs7/signed-stream.p7m"), {}, {}, kSigned, {}, {}, true},
      {"truncated PKCS#7", "chain.p7b", p7b.substr(0, p7b.size() / 2), {}, {}, {}, {}, truncated_p7b, true},
      {"an ordinary PEM bundle", "certs.pem", bundle, {}, kBundleNames, kBundleNames, {}, {}, false},
  };
  // clang-format on
  TempTree t;
  for (const Case& c : cases) {
    const fs::path p = t.write("case/" + c.name, c.content);
    const std::string location = path_display_text(p);
    const FileOutcome off = read_container(p, c.passwords);
    EXPECT_EQ(sorted_names(off, location), c.off_names) << c.what;
    EXPECT_EQ(findings_of(off, location), c.off_findings) << c.what;
    EXPECT_EQ(off.not_opened, c.not_opened) << c.what;
    const FileOutcome on = read_container(p, c.passwords, true);
    EXPECT_EQ(sorted_names(on, location), c.on_names) << c.what;
    EXPECT_EQ(findings_of(on, location), c.on_findings) << c.what;
    EXPECT_FALSE(on.not_opened) << c.what;
  }
}

// A keystore or bundle that reads but holds entries that are no certificate
// says how many, once per file; bundles that do not read at all give one
// finding per file too, however many there are.
TEST(ContainerAllFormats, EntriesThatAreNoCertificatesAreCountedOncePerFile) {
  using testing::Bytes;
  const Bytes good = testing::make_cert(testing::CertSpec{});
  const Bytes empty_sequence = {0x30, 0x00};
  const Bytes not_a_cert = {0x30, 0x03, 0x02, 0x01, 0x01};
  const auto bundle = [](const std::vector<Bytes>& certificate_set) {
    Bytes certs;
    for (const Bytes& c : certificate_set) certs.insert(certs.end(), c.begin(), c.end());
    const Bytes signed_data =
        testing::seq({testing::integer(1), testing::set({}), testing::seq({testing::oid("1.2.840.113549.1.7.1")}),
                      testing::ctx(0, certs), testing::set({})});
    return testing::seq({testing::oid("1.2.840.113549.1.7.2"), testing::ctx(0, signed_data)});
  };
  const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  const auto pem7 = [&](const Bytes& b) {
    std::string pem = testing::to_pem(b);
    pem.replace(pem.find("CERTIFICATE"), 11, "PKCS7");
    pem.replace(pem.rfind("CERTIFICATE"), 11, "PKCS7");
    return pem;
  };
  const std::string keystore = text(testing::KeystoreBuilder()
                                        .trusted("good", good)
                                        .trusted("empty", {})
                                        .trusted("seq", empty_sequence)
                                        .key("key", {{not_a_cert}, {good}})
                                        .trusted("lower", good, "x.509")
                                        .build());
  const std::string broken = pem7(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
  const struct {
    const char* name;
    std::string content;
    std::size_t certs;
    std::vector<std::pair<Severity, std::string>> findings;
  } cases[] = {
      {"store.jks", keystore, 2, {{Severity::info, "4 of 6 keystore entries are not readable certificates"}}},
      {"chain.p7b",
       text(bundle({good, empty_sequence, not_a_cert})),
       1,
       {{Severity::info, "2 of 3 bundle entries are not readable certificates"}}},
      {"two.pem",
       pem7(bundle({not_a_cert})) + pem7(bundle({good, not_a_cert})),
       1,
       {{Severity::info, "2 of 3 bundle entries are not readable certificates"}}},
      {"broken.p7b",
       broken + broken + broken + pem7(bundle({good})),
       1,
       {{Severity::info,
         kBadPkcs7 + "malformed PKCS#7: the ContentInfo is truncated or malformed (and 2 more like it)"}}},
      {"all-good.p7b", text(bundle({good, good})), 2, {}},
  };
  TempTree t;
  for (const auto& c : cases) {
    const fs::path p = t.write(c.name, c.content);
    const FileOutcome out = read_container(p, {}, true);
    EXPECT_EQ(out.certs.size(), c.certs) << c.name;
    EXPECT_EQ(findings_of(out, path_display_text(p)), c.findings) << c.name;
  }
}

// A PKCS#12 file of any name is opened exactly as a .p12 file is: the same
// certificates (which ones the platform's import yields differs between
// systems), the same locked finding.
TEST(ContainerAllFormats, Pkcs12OfAnyNameIsOpenedAsP12) {
  struct Case {
    std::string fixture;
    std::vector<std::string> passwords;
    bool opens;
  } cases[] = {
      {"pfx/empty.p12", {}, true},             // the empty password
      {"pfx/aes.pfx", {"x", "aes-pw"}, true},  // the second one given
      {"pfx/aes.pfx", {"x"}, false},
  };
  TempTree t;
  for (const Case& c : cases) {
    const std::string content = fixture(c.fixture);
    const fs::path named = t.write("p12/truststore.p12", content);
    const fs::path unnamed = t.write("p12/truststore", content);
    const FileOutcome want = read_container(named, c.passwords);
    const std::vector<std::string> names = sorted_names(want, path_display_text(named));
    EXPECT_EQ(std::find(names.begin(), names.end(), "leaf.fixture.example") != names.end(), c.opens) << c.fixture;
    ASSERT_EQ(want.findings.size(), c.opens ? 0u : 1u) << c.fixture;

    const FileOutcome off = read_container(unnamed, c.passwords);
    EXPECT_TRUE(off.certs.empty() && off.findings.empty() && off.not_opened) << c.fixture;
    const FileOutcome on = read_container(unnamed, c.passwords, true);
    EXPECT_EQ(sorted_names(on, path_display_text(unnamed)), names) << c.fixture;
    ASSERT_EQ(on.findings.size(), want.findings.size()) << c.fixture;
    if (!c.opens) {
      EXPECT_EQ(on.findings[0].severity, Severity::medium);
      EXPECT_EQ(on.findings[0].kind, FindingKind::unsupported_container);
      EXPECT_EQ(on.findings[0].detail, want.findings[0].detail);
    }
  }
}

// The reasons the two findings above give, one of each kind, in the words
// users know.
TEST(ContainerAllFormats, SaysWhyAKeystoreOrBundleCouldNotBeRead) {
  using Keystore = parse::KeystoreError::Kind;
  constexpr parse::KeystoreFormat jks = parse::KeystoreFormat::jks;
  constexpr parse::KeystoreFormat jceks = parse::KeystoreFormat::jceks;
  const struct {
    parse::KeystoreError error;
    std::string text;
  } keystores[] = {
      {{.kind = Keystore::unknown_magic}, "not a Java keystore (unknown magic number)"},
      {{.kind = Keystore::unknown_version, .format = jks, .version = 3}, "unsupported JKS keystore version 3"},
      {{.kind = Keystore::unknown_version, .format = jceks, .version = 0}, "unsupported JCEKS keystore version 0"},
      {{.kind = Keystore::header_truncated, .format = jks}, "truncated JKS keystore: the header ends early"},
      {{.kind = Keystore::too_few_bytes, .format = jks, .count = 3},
       "truncated JKS keystore: the file is too short for its 3 entries"},
      {{.kind = Keystore::entry_truncated, .format = jceks, .count = 5, .entry = 3},
       "truncated JCEKS keystore: entry 3 of 5 ends early"},
      {{.kind = Keystore::digest_missing, .format = jks, .count = 1},
       "truncated JKS keystore: the integrity digest is missing"},
      {{.kind = Keystore::negative_count, .format = jceks}, "malformed JCEKS keystore: the entry count is negative"},
      {{.kind = Keystore::negative_length, .format = jks, .count = 1, .entry = 1},
       "malformed JKS keystore: entry 1 of 1 has a negative length"},
      {{.kind = Keystore::unknown_entry_type, .format = jks, .count = 2, .entry = 2, .entry_type = 7},
       "malformed JKS keystore: entry 2 of 2 has the unknown type 7"},
      {{.kind = Keystore::secret_key_refused,
        .format = jceks,
        .count = 2,
        .entry = 2,
        .reason = "a class with custom serialization"},
       "malformed JCEKS keystore: the secret-key entry 2 of 2 cannot be skipped (a class with custom serialization)"},
  };
  for (const auto& c : keystores) EXPECT_EQ(container::keystore_error_text(c.error), c.text);

  using Pkcs7 = parse::Pkcs7Error::Kind;
  const testing::Bytes data = testing::oid_content("1.2.840.113549.1.7.1");
  const struct {
    parse::Pkcs7Error error;
    std::string text;
  } bundles[] = {
      {{Pkcs7::bad_content_info, {}}, "malformed PKCS#7: the ContentInfo is truncated or malformed"},
      {{Pkcs7::not_signed_data, data}, "PKCS#7 content type 1.2.840.113549.1.7.1 is not signedData"},
      {{Pkcs7::bad_signed_data, {}}, "malformed PKCS#7: the SignedData is truncated or malformed"},
      {{Pkcs7::not_certificate_choice, {}},
       "malformed PKCS#7: the certificate set holds an element that is no certificate choice"},
  };
  for (const auto& c : bundles) EXPECT_EQ(container::pkcs7_error_text(c.error), c.text);
}

}  // namespace
}  // namespace brimvale
