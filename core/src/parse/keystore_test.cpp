#include "parse/keystore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "keystore_builder.h"
#include "parse/pem.h"
#include "temp_tree.h"

namespace brimvale::parse {
namespace {

using testing::Bytes;
using testing::cat;
using testing::KeystoreBuilder;
using testing::kJceksMagic;
using testing::kJksMagic;

using testing::cert_named;

const Bytes kCa = cert_named("ca.example");
const Bytes kLeaf = cert_named("leaf.example");
const Bytes kOther = cert_named("other.example");

std::vector<Bytes> owned(const std::vector<der::Bytes>& certs) {
  std::vector<Bytes> out;
  for (der::Bytes c : certs) out.emplace_back(c.begin(), c.end());
  return out;
}

Bytes drop_last(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

bool inside(der::Bytes part, const Bytes& whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

using Kind = KeystoreError::Kind;

bool is_truncation(Kind k) {
  return k == Kind::header_truncated || k == Kind::too_few_bytes || k == Kind::entry_truncated ||
         k == Kind::digest_missing;
}

// A trusted entry, a key entry with a chain of two, (a secret key,) a trusted entry.
Bytes sample(std::uint32_t magic, std::uint32_t version, const Bytes& digest = Bytes(20, 0xd1)) {
  KeystoreBuilder b(magic, version);
  b.trusted("ca", kCa).key("leaf", {{kLeaf}, {kCa}});
  if (magic == kJceksMagic) b.secret("aes", testing::jser::jdk_sealed_key());
  return b.trusted("other", kOther).build(digest);
}

// ca (trusted), leaf's chain, other (trusted).
const std::vector<Bytes> kSampleCerts = {kCa, kLeaf, kCa, kOther};

TEST(JavaKeystore, ReadsTrustedEntriesAndKeyChainsInFileOrder) {
  const struct {
    const char* name;
    std::uint32_t magic, version;
  } cases[] = {
      {"JKS version 2", kJksMagic, 2},
      {"JKS version 1 (no certificate types)", kJksMagic, 1},
      {"JCEKS with a secret key", kJceksMagic, 2},
      {"JCEKS version 1", kJceksMagic, 1},
  };
  for (const auto& c : cases) {
    const Bytes in = sample(c.magic, c.version);
    const auto certs = read_keystore_certificates(in);
    ASSERT_TRUE(certs.ok()) << c.name << ": kind " << static_cast<int>(certs.error().kind);
    EXPECT_EQ(owned(*certs), kSampleCerts) << c.name;
    for (der::Bytes cert : *certs) EXPECT_TRUE(inside(cert, in)) << c.name;
  }
}

TEST(JavaKeystore, LeavesOutCertificatesOfOtherTypes) {
  const Bytes in = KeystoreBuilder()
                       .trusted("pgp", {0x99, 0x01}, "PGP")
                       .key("leaf", {{kLeaf}, {{0x01}, "X.509 "}, {kCa}})
                       .trusted("x509", kOther, "X.509")
                       .build();
  std::uint32_t other_types = 0;
  const auto certs = read_keystore_certificates(in, &other_types);
  ASSERT_TRUE(certs.ok());
  EXPECT_EQ(owned(*certs), (std::vector<Bytes>{kLeaf, kCa, kOther}));
  EXPECT_EQ(other_types, 2u);  // counted, so that the scan can say so
}

TEST(JavaKeystore, NeverChecksTheDigest) {
  // Any digest (the right password's, a wrong one's) reads the same; bytes
  // after the digest are ignored as the JDK ignores them.
  const Bytes a = sample(kJksMagic, 2, Bytes(20, 0x00));
  const Bytes b = cat({sample(kJksMagic, 2, Bytes(20, 0xff)), {0x0a, 0x0a}});
  const auto ka = read_keystore_certificates(a);
  const auto kb = read_keystore_certificates(b);
  ASSERT_TRUE(ka.ok() && kb.ok());
  EXPECT_EQ(owned(*ka), kSampleCerts);
  EXPECT_EQ(owned(*kb), kSampleCerts);
}

TEST(JavaKeystore, EveryShorterFileIsTruncated) {
  for (std::uint32_t magic : {kJksMagic, kJceksMagic}) {
    const Bytes whole = sample(magic, 2);
    for (std::size_t n = 4; n < whole.size(); ++n) {
      const auto r = read_keystore_certificates(der::Bytes(whole.data(), n));
      ASSERT_FALSE(r.ok()) << n << " bytes";
      EXPECT_TRUE(is_truncation(r.error().kind)) << n << " bytes: kind " << static_cast<int>(r.error().kind);
    }
  }
}

// Says what is wrong, and where: the kind, the format and the numbers that
// the finding's text shows.
TEST(JavaKeystore, SaysWhatIsWrong) {
  const Bytes ok_cert = KeystoreBuilder().trusted("a", kCa).build();
  const auto header = [](std::uint32_t magic, std::uint32_t version, std::uint32_t count) {
    return cat({testing::be32(magic), testing::be32(version), testing::be32(count)});
  };
  const Bytes entry_head = cat({testing::java_utf("x"), testing::be64(0)});
  const auto refused_secret = testing::jser::stream(
      testing::jser::object(testing::jser::class_desc({"A", {}, 0x03}), testing::jser::end_block()));
  constexpr KeystoreFormat jks = KeystoreFormat::jks;
  constexpr KeystoreFormat jceks = KeystoreFormat::jceks;
  const struct {
    const char* name;
    Bytes in;
    KeystoreError want;
  } cases[] = {
      {"no magic", {0xfe, 0xed, 0xfe, 0xee, 0, 0, 0, 2}, {.kind = Kind::unknown_magic}},
      {"too short for a magic", {0xfe, 0xed}, {.kind = Kind::unknown_magic}},
      {"version 3",
       KeystoreBuilder(kJksMagic, 3).build(),
       {.kind = Kind::unknown_version, .format = jks, .version = 3}},
      {"version 0",
       KeystoreBuilder(kJceksMagic, 0).build(),
       {.kind = Kind::unknown_version, .format = jceks, .version = 0}},
      {"header cut", Bytes(ok_cert.begin(), ok_cert.begin() + 10), {.kind = Kind::header_truncated, .format = jks}},
      {"negative count", KeystoreBuilder().count(0x80000000).build(), {.kind = Kind::negative_count, .format = jks}},
      {"more entries than bytes",
       cat({header(kJksMagic, 2, 3), Bytes(20 + 2 * 18, 0)}),
       {.kind = Kind::too_few_bytes, .format = jks, .count = 3}},
      {"an entry missing",
       KeystoreBuilder().trusted("a", kCa).count(2).build(cat({testing::be32(2), {0xff, 0xff}, Bytes(14, 0)})),
       {.kind = Kind::entry_truncated, .format = jks, .count = 2, .entry = 2}},
      {"no digest",
       Bytes(ok_cert.begin(), ok_cert.end() - 1),
       {.kind = Kind::digest_missing, .format = jks, .count = 1}},
      {"unknown entry type",
       KeystoreBuilder().trusted("a", kCa).entry(cat({testing::be32(7), entry_head})).build(),
       {.kind = Kind::unknown_entry_type, .format = jks, .count = 2, .entry = 2, .entry_type = 7}},
      {"a secret key in JKS",
       KeystoreBuilder().secret("s", testing::jser::jdk_sealed_key()).build(),
       {.kind = Kind::unknown_entry_type, .format = jks, .count = 1, .entry = 1, .entry_type = 3}},
      {"negative certificate length",
       KeystoreBuilder()
           .entry(cat({testing::be32(2), entry_head, testing::java_utf("X.509"), testing::be32(0xfffffffe)}))
           .build(Bytes(40, 0)),
       {.kind = Kind::negative_length, .format = jks, .count = 1, .entry = 1}},
      {"negative key length",
       KeystoreBuilder(kJceksMagic).entry(cat({testing::be32(1), entry_head, testing::be32(0x80000000)})).build(),
       {.kind = Kind::negative_length, .format = jceks, .count = 1, .entry = 1}},
      {"negative chain length",
       KeystoreBuilder()
           .entry(cat({testing::be32(1), entry_head, testing::be32(0), testing::be32(0xffffffff)}))
           .build(),
       {.kind = Kind::negative_length, .format = jks, .count = 1, .entry = 1}},
      {"a secret key that cannot be skipped",
       KeystoreBuilder(kJceksMagic).trusted("a", kCa).secret("s", refused_secret).build(),
       {.kind = Kind::secret_key_refused,
        .format = jceks,
        .count = 2,
        .entry = 2,
        .reason = "a class with custom serialization"}},
      {"a secret key cut short",
       drop_last(KeystoreBuilder(kJceksMagic).secret("s", testing::jser::jdk_sealed_key()).build({}), 5),
       {.kind = Kind::entry_truncated, .format = jceks, .count = 1, .entry = 1}},
  };
  for (const auto& c : cases) {
    const auto r = read_keystore_certificates(c.in);
    ASSERT_FALSE(r.ok()) << c.name;
    const KeystoreError& got = r.error();
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
    EXPECT_EQ(got.format, c.want.format) << c.name;
    EXPECT_EQ(got.version, c.want.version) << c.name;
    EXPECT_EQ(got.count, c.want.count) << c.name;
    EXPECT_EQ(got.entry, c.want.entry) << c.name;
    EXPECT_EQ(got.entry_type, c.want.entry_type) << c.name;
    EXPECT_EQ(std::string(got.reason), c.want.reason) << c.name;
  }
}

// Keystores made by the JDK's keytool (tools/make_keystore_fixtures.sh).
class KeytoolKeystore : public ::testing::Test {
 protected:
  static Bytes file(const char* name) {
    const std::string s = testing::read_text(std::string(BRIMVALE_TESTDATA) + "/keystore/" + name);
    return Bytes(s.begin(), s.end());
  }
  void expect_entries(const char* name) {
    const Bytes in = file(name);
    const auto got = read_keystore_certificates(in);
    ASSERT_TRUE(got.ok()) << name << ": kind " << static_cast<int>(got.error().kind);
    // certs.pem holds ca, leaf and other: ca and other are trusted entries,
    // leaf a key entry with the chain leaf, ca. keytool writes the entries in
    // an order of its own, a chain in its order.
    const auto pem = scan_pem_certificates(file("certs.pem"));
    ASSERT_EQ(pem.size(), 3u);
    const Bytes &ca = pem[0], &leaf = pem[1], &other = pem[2];
    std::vector<Bytes> certs = owned(*got);
    const auto at_leaf = std::find(certs.begin(), certs.end(), leaf);
    ASSERT_TRUE(at_leaf != certs.end() && at_leaf + 1 != certs.end()) << name;
    EXPECT_EQ(at_leaf[1], ca) << name;
    std::vector<Bytes> want = {ca, ca, leaf, other};
    std::sort(certs.begin(), certs.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(certs, want) << name;

    // The entries end exactly where keytool's integrity digest begins.
    const auto cut = read_keystore_certificates(der::Bytes(in.data(), in.size() - 1));
    ASSERT_FALSE(cut.ok()) << name;
    EXPECT_EQ(cut.error().kind, Kind::digest_missing) << name;
  }
};

TEST_F(KeytoolKeystore, Jks) { expect_entries("store.jks"); }

// Its two secret keys come before the certificate entries in the file.
TEST_F(KeytoolKeystore, JceksWithSecretKeys) { expect_entries("store.jceks"); }

}  // namespace
}  // namespace brimvale::parse
