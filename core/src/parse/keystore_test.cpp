#include "parse/keystore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "keystore_builder.h"
#include "parse/pem.h"
#include "temp_tree.h"

#ifndef _WIN32
#include <openssl/evp.h>
#endif

namespace brimvale::parse {
namespace {

using testing::Bytes;
using testing::cat;
using testing::KeystoreBuilder;
using testing::kJceksMagic;
using testing::kJksMagic;

Bytes cert_named(const std::string& cn) {
  testing::CertSpec spec;
  spec.subject = {{"2.5.4.3", cn}};
  return testing::make_cert(spec);
}

const Bytes kCa = cert_named("ca.example");
const Bytes kLeaf = cert_named("leaf.example");
const Bytes kOther = cert_named("other.example");

struct Got {
  Bytes der;
  std::string alias;
  bool trusted;
  bool operator==(const Got&) const = default;
};

std::vector<Got> got(const Keystore& ks) {
  std::vector<Got> out;
  for (const auto& c : ks.certificates) {
    out.push_back({Bytes(c.der.begin(), c.der.end()), std::string(c.alias.begin(), c.alias.end()), c.trusted});
  }
  return out;
}

Bytes drop_last(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

bool inside(der::Bytes part, const Bytes& whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// A trusted entry, a key entry with a chain of two, (a secret key,) a trusted entry.
Bytes sample(std::uint32_t magic, std::uint32_t version, const Bytes& digest = Bytes(20, 0xd1)) {
  KeystoreBuilder b(magic, version);
  b.trusted("ca", kCa).key("leaf", {{kLeaf}, {kCa}});
  if (magic == kJceksMagic) b.secret("aes", testing::jser::jdk_sealed_key());
  return b.trusted("other", kOther).build(digest);
}

const std::vector<Got> kSampleCerts = {
    {kCa, "ca", true}, {kLeaf, "leaf", false}, {kCa, "leaf", false}, {kOther, "other", true}};

TEST(JavaKeystore, ReadsTrustedEntriesAndKeyChainsInFileOrder) {
  const struct {
    const char* name;
    std::uint32_t magic, version;
    KeystoreFormat format;
  } cases[] = {
      {"JKS version 2", kJksMagic, 2, KeystoreFormat::jks},
      {"JKS version 1 (no certificate types)", kJksMagic, 1, KeystoreFormat::jks},
      {"JCEKS with a secret key", kJceksMagic, 2, KeystoreFormat::jceks},
      {"JCEKS version 1", kJceksMagic, 1, KeystoreFormat::jceks},
  };
  for (const auto& c : cases) {
    const Bytes in = sample(c.magic, c.version);
    const auto ks = read_java_keystore(in);
    ASSERT_TRUE(ks.ok()) << c.name << ": " << ks.error().message;
    EXPECT_EQ(ks->format, c.format) << c.name;
    EXPECT_EQ(ks->version, c.version) << c.name;
    EXPECT_EQ(got(*ks), kSampleCerts) << c.name;
    for (const auto& cert : ks->certificates) EXPECT_TRUE(inside(cert.der, in)) << c.name;
  }
}

TEST(JavaKeystore, LeavesOutCertificatesOfOtherTypes) {
  const Bytes in = KeystoreBuilder()
                       .trusted("pgp", {0x99, 0x01}, "PGP")
                       .key("leaf", {{kLeaf}, {{0x01}, "X.509 "}, {kCa}})
                       .trusted("x509", kOther, "X.509")
                       .build();
  const auto ks = read_java_keystore(in);
  ASSERT_TRUE(ks.ok()) << ks.error().message;
  EXPECT_EQ(got(*ks), (std::vector<Got>{{kLeaf, "leaf", false}, {kCa, "leaf", false}, {kOther, "x509", true}}));
}

TEST(JavaKeystore, FindsTheDigestButNeverChecksIt) {
  // Any digest (the right password's, a wrong one's) reads the same; bytes
  // after the digest are ignored as the JDK ignores them.
  const Bytes a = sample(kJksMagic, 2, Bytes(20, 0x00));
  const Bytes b = cat({sample(kJksMagic, 2, Bytes(20, 0xff)), {0x0a, 0x0a}});
  const auto ka = read_java_keystore(a);
  const auto kb = read_java_keystore(b);
  ASSERT_TRUE(ka.ok() && kb.ok());
  EXPECT_EQ(got(*ka), got(*kb));
  EXPECT_EQ(ka->digested.data(), a.data());
  EXPECT_EQ(ka->digested.size(), a.size() - 20);
  EXPECT_EQ(kb->digest.data(), b.data() + b.size() - 22);
  EXPECT_EQ(Bytes(kb->digest.begin(), kb->digest.end()), Bytes(20, 0xff));
}

TEST(JavaKeystore, EveryShorterFileIsTruncated) {
  for (std::uint32_t magic : {kJksMagic, kJceksMagic}) {
    const Bytes whole = sample(magic, 2);
    for (std::size_t n = 4; n < whole.size(); ++n) {
      const auto r = read_java_keystore(der::Bytes(whole.data(), n));
      ASSERT_FALSE(r.ok()) << n << " bytes";
      EXPECT_EQ(r.error().message.rfind("truncated ", 0), 0u) << n << " bytes: " << r.error().message;
    }
  }
}

TEST(JavaKeystore, SaysWhatIsWrong) {
  const Bytes ok_cert = KeystoreBuilder().trusted("a", kCa).build();
  const auto header = [](std::uint32_t magic, std::uint32_t version, std::uint32_t count) {
    return cat({testing::be32(magic), testing::be32(version), testing::be32(count)});
  };
  const Bytes entry_head = cat({testing::java_utf("x"), testing::be64(0)});
  const auto refused_secret = testing::jser::stream(
      testing::jser::object(testing::jser::class_desc({"A", {}, 0x03}), testing::jser::end_block()));
  const struct {
    const char* name;
    Bytes in;
    std::string message;
  } cases[] = {
      {"no magic", {0xfe, 0xed, 0xfe, 0xee, 0, 0, 0, 2}, "not a Java keystore (unknown magic number)"},
      {"too short for a magic", {0xfe, 0xed}, "not a Java keystore (unknown magic number)"},
      {"version 3", KeystoreBuilder(kJksMagic, 3).build(), "unsupported JKS keystore version 3"},
      {"version 0", KeystoreBuilder(kJceksMagic, 0).build(), "unsupported JCEKS keystore version 0"},
      {"header cut", Bytes(ok_cert.begin(), ok_cert.begin() + 10), "truncated JKS keystore: the header ends early"},
      {"negative count", KeystoreBuilder().count(0x80000000).build(),
       "malformed JKS keystore: the entry count is negative"},
      {"more entries than bytes", cat({header(kJksMagic, 2, 3), Bytes(20 + 2 * 18, 0)}),
       "truncated JKS keystore: the file is too short for its 3 entries"},
      {"an entry missing",
       KeystoreBuilder().trusted("a", kCa).count(2).build(cat({testing::be32(2), {0xff, 0xff}, Bytes(14, 0)})),
       "truncated JKS keystore: entry 2 of 2 ends early"},
      {"no digest", Bytes(ok_cert.begin(), ok_cert.end() - 1),
       "truncated JKS keystore: the integrity digest is missing"},
      {"unknown entry type", KeystoreBuilder().trusted("a", kCa).entry(cat({testing::be32(7), entry_head})).build(),
       "malformed JKS keystore: entry 2 of 2 has the unknown type 7"},
      {"a secret key in JKS", KeystoreBuilder().secret("s", testing::jser::jdk_sealed_key()).build(),
       "malformed JKS keystore: entry 1 of 1 has the unknown type 3"},
      {"negative certificate length",
       KeystoreBuilder()
           .entry(cat({testing::be32(2), entry_head, testing::java_utf("X.509"), testing::be32(0xfffffffe)}))
           .build(Bytes(40, 0)),
       "malformed JKS keystore: entry 1 of 1 has a negative length"},
      {"negative key length",
       KeystoreBuilder(kJceksMagic).entry(cat({testing::be32(1), entry_head, testing::be32(0x80000000)})).build(),
       "malformed JCEKS keystore: entry 1 of 1 has a negative length"},
      {"negative chain length",
       KeystoreBuilder()
           .entry(cat({testing::be32(1), entry_head, testing::be32(0), testing::be32(0xffffffff)}))
           .build(),
       "malformed JKS keystore: entry 1 of 1 has a negative length"},
      {"a secret key that cannot be skipped",
       KeystoreBuilder(kJceksMagic).trusted("a", kCa).secret("s", refused_secret).build(),
       "malformed JCEKS keystore: the secret-key entry 2 of 2 cannot be skipped (a class with custom serialization)"},
      {"a secret key cut short",
       drop_last(KeystoreBuilder(kJceksMagic).secret("s", testing::jser::jdk_sealed_key()).build({}), 5),
       "truncated JCEKS keystore: entry 1 of 1 ends early"},
  };
  for (const auto& c : cases) {
    const auto r = read_java_keystore(c.in);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

// Keystores made by the JDK's keytool (tools/make_keystore_fixtures.sh).
class KeytoolKeystore : public ::testing::Test {
 protected:
  static Bytes file(const char* name) {
    const std::string s = testing::read_text(std::string(BRIMVALE_TESTDATA) + "/keystore/" + name);
    return Bytes(s.begin(), s.end());
  }
  // Certificates by alias, each chain in its order.
  static std::map<std::string, std::vector<Got>> by_alias(const Keystore& ks) {
    std::map<std::string, std::vector<Got>> out;
    for (const Got& g : got(ks)) out[g.alias].push_back(g);
    return out;
  }
  void expect_entries(const char* name, KeystoreFormat format) {
    const Bytes in = file(name);
    const auto ks = read_java_keystore(in);
    ASSERT_TRUE(ks.ok()) << name << ": " << ks.error().message;
    EXPECT_EQ(ks->format, format);
    EXPECT_EQ(ks->version, 2u);
    // certs.pem holds ca, leaf and other.
    const Bytes pem = file("certs.pem");
    const auto certs = scan_pem_certificates(pem);
    ASSERT_EQ(certs.size(), 3u);
    const std::map<std::string, std::vector<Got>> want = {
        {"ca", {{certs[0], "ca", true}}},
        {"leaf", {{certs[1], "leaf", false}, {certs[0], "leaf", false}}},
        {"other", {{certs[2], "other", true}}},
    };
    EXPECT_EQ(by_alias(*ks), want) << name;
    EXPECT_EQ(ks->digested.size() + 20, in.size()) << name;
  }
};

TEST_F(KeytoolKeystore, Jks) { expect_entries("store.jks", KeystoreFormat::jks); }

#ifndef _WIN32
// SHA-1 over the password as UTF-16BE, "Mighty Aphrodite" and the digested
// bytes: the spans the reader reports are the ones keytool's digest covers.
bool digest_verifies(const Keystore& ks, std::string_view ascii_password) {
  Bytes input;
  for (char c : ascii_password) input.insert(input.end(), {0x00, static_cast<std::uint8_t>(c)});
  input = cat({input, testing::bytes_of("Mighty Aphrodite"), Bytes(ks.digested.begin(), ks.digested.end())});
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(input.data(), input.size(), md, &n, EVP_sha1(), nullptr) != 1) return false;
  return Bytes(md, md + n) == Bytes(ks.digest.begin(), ks.digest.end());
}

TEST_F(KeytoolKeystore, TheDigestSpansAreTheOnesThePasswordCovers) {
  for (const char* name : {"store.jks", "store.jceks"}) {
    const Bytes in = file(name);
    const auto ks = read_java_keystore(in);
    ASSERT_TRUE(ks.ok()) << name;
    EXPECT_TRUE(digest_verifies(*ks, "changeit")) << name;
    EXPECT_FALSE(digest_verifies(*ks, "wrong")) << name;
  }
}
#endif

// Its two secret keys come before the certificate entries in the file.
TEST_F(KeytoolKeystore, JceksWithSecretKeys) { expect_entries("store.jceks", KeystoreFormat::jceks); }

}  // namespace
}  // namespace brimvale::parse
