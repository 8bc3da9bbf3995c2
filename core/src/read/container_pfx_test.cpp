// PFX/PKCS#12 containers made at test time with the openssl tool, read through
// the platform import and through read_container.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/container.h"
#include "brimvale/read/pfx_import.h"
#include "brimvale/read/summary.h"
#include "read/container_internal.h"
#include "temp_tree.h"

#ifndef _WIN32
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Bytes = std::vector<std::uint8_t>;

TEST(PfxPasswords, EmptyFirstThenGivenOnesOnceEach) {
  using V = std::vector<std::string>;
  EXPECT_EQ(container::pfx_password_list({}), V{""});
  EXPECT_EQ(container::pfx_password_list({"b", "a", "b", "", "a", "A"}), (V{"", "b", "a", "A"}));
  // Byte-equal only: a different normalisation of the same text is another password.
  EXPECT_EQ(container::pfx_password_list({"\u00e9", "e\u0301"}), (V{"", "\u00e9", "e\u0301"}));
}

#ifndef _WIN32
const std::string kLocked = "locked PFX/PKCS#12 \u2014 none of the provided passwords opened it (pass --pfx-password)";

// One attempt with a budget of its own.
std::optional<std::vector<Bytes>> import_once(const Bytes& data, const std::u16string& password) {
  PfxBudget budget;
  return pfx_import(data, password, budget);
}

Bytes bytes_of(const fs::path& p) {
  const std::string s = testing::read_text(p);
  return Bytes(s.begin(), s.end());
}

class Pfx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("openssl version >/dev/null 2>&1") != 0) return;
    dir_ = new TempTree();
    const std::string d = dir_->root().string();
    const auto run = [&](const std::string& cmd) {
      const std::string full = "cd '" + d + "' && " + cmd + " >/dev/null 2>&1";
      if (std::system(full.c_str()) != 0) failed_ = "failed: " + cmd;
    };
    const std::string ec = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 ";
    run(ec + "-keyout leaf.key -out leaf.pem -subj /CN=leaf.example");
    run(ec + "-keyout ca.key -out ca.pem -subj /CN=ca.example");
    run("openssl x509 -in leaf.pem -outform DER -out leaf.der");
    const std::string leaf = "openssl pkcs12 -export -in leaf.pem -inkey leaf.key ";
    run(leaf + "-certfile ca.pem -passout pass: -out empty.p12");
    run(leaf + "-passout pass:right -out second.pfx");
    run(leaf + "-legacy -passout pass:old -out legacy.pfx");
    run(leaf + "-passout pass:aes -out aes.pfx");
    run(leaf + "-passout 'pass:Gr\u00fc\u00dfe \u6f22' -out unicode.pfx");
    run(leaf + "-nomac -certpbe AES-256-CBC -passout pass:nomac -out nomac-aes.pfx");
    run(leaf + "-nomac -legacy -certpbe PBE-SHA1-RC2-40 -passout pass:nomac -out nomac-rc2.pfx");
    run("openssl pkcs12 -export -nokeys -in leaf.pem -passout pass:pub -out certonly.p12");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "no openssl tool to make containers with";
    ASSERT_TRUE(failed_.empty()) << failed_;
  }
  static fs::path file(const std::string& name) { return *dir_ / name; }

  static TempTree* dir_;
  static std::string failed_;
};
TempTree* Pfx::dir_ = nullptr;
std::string Pfx::failed_;

TEST_F(Pfx, OpensWithTheRightPasswordOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> passwords;
    std::vector<std::string> certs;  // empty: locked
  } cases[] = {
      {"empty.p12", {"x", "y"}, {"leaf.example", "ca.example"}},  // the empty password is tried first
      {"second.pfx", {"wrong", "right"}, {"leaf.example"}},
      {"second.pfx", {"wrong"}, {}},
      {"second.pfx", {}, {}},
      {"second.pfx", {"Right", "right "}, {}},
      {"legacy.pfx", {"old"}, {"leaf.example"}},
      {"aes.pfx", {"x", "aes"}, {"leaf.example"}},
      {"aes.pfx", {"AES"}, {}},
      {"unicode.pfx", {"Gr\u00fc\u00dfe \u6f22"}, {"leaf.example"}},
      {"certonly.p12", {"pub"}, {"leaf.example"}},
      {"nomac-aes.pfx", {"nomac"}, {"leaf.example"}},
      {"nomac-aes.pfx", {"a", "b", "c", "nomac!"}, {}},
      {"nomac-rc2.pfx", {"nomac"}, {"leaf.example"}},
      {"nomac-rc2.pfx", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " with " + std::to_string(c.passwords.size()) + " password(s)");
    const FileOutcome out = read_container(file(c.name), c.passwords);
    const std::string location = path_display_text(file(c.name));
    std::vector<std::string> names;
    for (const auto& [record, where] : out.certs) {
      names.push_back(record.common_name);
      EXPECT_EQ(where, location);
    }
    EXPECT_EQ(names, c.certs);
    if (c.certs.empty()) {
      Finding locked{Severity::medium, FindingKind::unsupported_container, location, kLocked, std::nullopt};
      locked.reason = FindingReason::locked;
      EXPECT_EQ(out.findings, std::vector<Finding>{locked});
    } else {
      EXPECT_TRUE(out.findings.empty());
    }
  }
}

TEST_F(Pfx, NotAContainerIsLocked) {
  const Bytes aes = bytes_of(file("aes.pfx"));
  const Bytes truncated(aes.begin(), aes.begin() + static_cast<std::ptrdiff_t>(aes.size() / 2));
  for (const Bytes& data : {Bytes{}, Bytes{0x30, 0x00}, truncated, bytes_of(file("leaf.der"))}) {
    EXPECT_FALSE(import_once(data, u"aes").has_value());
    EXPECT_FALSE(import_once(data, u"").has_value());
  }
}

TEST_F(Pfx, CertificatesComeOutExactlyAsStored) {
  auto certs = import_once(bytes_of(file("aes.pfx")), u"aes");
  ASSERT_TRUE(certs.has_value());
  EXPECT_EQ(*certs, std::vector<Bytes>{bytes_of(file("leaf.der"))});
}

// Builds a certificate-only container with OpenSSL directly, for the cases the
// command-line tool cannot make.
Bytes make_container(const Bytes& cert_der, const char* password, int mac_iterations) {
  const unsigned char* p = cert_der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())),
                                                   X509_free);
  if (!cert) return {};
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      PKCS12_create(password, nullptr, nullptr, cert.get(), nullptr, 0, NID_aes_256_cbc, 2048, mac_iterations, 0),
      PKCS12_free);
  if (!p12) return {};
  unsigned char* out = nullptr;
  const int n = i2d_PKCS12(p12.get(), &out);
  Bytes der(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return der;
}

TEST_F(Pfx, EmptyPasswordInBothItsForms) {
  // A MAC over the empty password may take it as no password at all or as an
  // empty string; either way the container opens with the empty password.
  const Bytes leaf = bytes_of(file("leaf.der"));
  for (const char* form : {static_cast<const char*>(nullptr), ""}) {
    const Bytes container = make_container(leaf, form, 2048);
    ASSERT_FALSE(container.empty());
    auto certs = import_once(container, u"");
    ASSERT_TRUE(certs.has_value()) << (form == nullptr ? "no password" : "empty string");
    EXPECT_EQ(*certs, std::vector<Bytes>{leaf});
    EXPECT_FALSE(import_once(container, u"x").has_value());
  }
}

TEST_F(Pfx, KeyDerivationWorkIsBoundedPerContainer) {
  // The MAC (5000 iterations) and the encrypted certificate bag (2048) draw on
  // the budget; a container asking for more than is left is refused, not
  // computed.
  const Bytes leaf = bytes_of(file("leaf.der"));
  const Bytes container = make_container(leaf, "pw", 5000);
  ASSERT_FALSE(container.empty());
  for (const std::int64_t iterations : {7048, 7047, 4999}) {
    PfxBudget budget{iterations};
    EXPECT_EQ(pfx_import(container, u"pw", budget).has_value(), iterations >= 7048) << iterations;
  }

  // Every attempt on the container draws on the same budget: a wrong password
  // costs the MAC, so the right one after it needs 5000 + 7048.
  for (const std::int64_t iterations : {12048, 12047}) {
    PfxBudget budget{iterations};
    EXPECT_FALSE(pfx_import(container, u"x", budget).has_value());
    EXPECT_EQ(budget.iterations_left, iterations - 5000);
    EXPECT_EQ(pfx_import(container, u"pw", budget).has_value(), iterations == 12048) << iterations;
  }

  // Reading the file: the empty password (in both its forms: 2 x 5000), "a"
  // and "b" (5000 each), then "pw" (7048) all come out of one budget.
  const std::string location = "c.pfx";
  const std::vector<std::string> passwords{"a", "b", "pw"};
  FileOutcome opened;
  container::read_pfx(container, passwords, location, opened, PfxBudget{27048});
  ASSERT_EQ(opened.certs.size(), 1u);
  EXPECT_TRUE(opened.findings.empty());
  FileOutcome refused;
  container::read_pfx(container, passwords, location, refused, PfxBudget{27047});
  EXPECT_TRUE(refused.certs.empty());
  Finding locked{Severity::medium, FindingKind::unsupported_container, location, kLocked, std::nullopt};
  locked.reason = FindingReason::locked;
  EXPECT_EQ(refused.findings, std::vector<Finding>{locked});
}

// The key a container holds is matched like a key file's: its public key
// names the leaf's, whichever password opened it; without the key checks no
// key is looked at.
TEST_F(Pfx, KeysAreReadOnlyWhenAsked) {
  const Result<CertRecord> leaf = summarize_certificate(bytes_of(file("leaf.der")), true);
  ASSERT_TRUE(leaf.ok());
  for (const auto& [name, password] : {std::pair{"empty.p12", ""}, {"second.pfx", "right"}, {"legacy.pfx", "old"}}) {
    SCOPED_TRACE(name);
    const FileOutcome with = read_container(file(name), {password}, ReadOptions{.check_keys = true});
    ASSERT_EQ(with.keys.size(), 1u);
    EXPECT_EQ(with.keys[0], (KeySeen{KeySeen::State::checked, leaf->key_id}));
    EXPECT_FALSE(with.readable_by_others);  // the container's own password guards it
    EXPECT_TRUE(read_container(file(name), {password}).keys.empty());
  }
  EXPECT_TRUE(read_container(file("certonly.p12"), {"pub"}, ReadOptions{.check_keys = true}).keys.empty());
}

#endif  // _WIN32

}  // namespace
}  // namespace brimvale
