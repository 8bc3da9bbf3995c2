#include "brimvale/judge/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string_view>

namespace brimvale {
namespace {

TEST(KeyPairing, ByName) {
  struct Case {
    const char* cert;
    const char* key;
    bool pairs;
  } cases[] = {
      {"server.crt", "server.key", true},
      {"server.pem", "server.key", true},
      {"tls.crt", "tls.key", true},
      {"Server.CRT", "Server.KEY", true},
      {"web.cer", "web.key", true},
      {"web.der", "web.key", true},
      {"cert.pem", "privkey.pem", true},
      {"fullchain.pem", "privkey.pem", true},
      {"chain.pem", "privkey.pem", false},  // the issuers, not the leaf
      {"server.crt", "other.key", false},
      {"server.crt", "server.pem", false},
      {"server.txt", "server.key", false},
      {"server.crt", "Server.key", false},  // stems compare exactly
      {".crt", ".key", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_file_pairs_with(c.cert, c.key), c.pairs) << c.cert << " + " << c.key;
  }
}

// A key id named in the test: its name's bytes, the rest zero.
KeyId id(std::string_view name) {
  KeyId out{};
  std::copy(name.begin(), name.end(), out.begin());
  return out;
}

CertRecord cert(std::string fingerprint, std::string_view key_id, std::string cn) {
  CertRecord c;
  c.fingerprint = std::move(fingerprint);
  c.key_id = id(key_id);
  c.common_name = std::move(cn);
  return c;
}

KeySeen checked(std::string_view name) { return KeySeen{KeySeen::State::checked, id(name)}; }
KeySeen encrypted() { return KeySeen{KeySeen::State::encrypted, {}}; }

TEST(KeyChecks, FindingsLocationsAndTallies) {
  std::vector<CertRecord> certs = {cert("f-web", "k-web", "web"), cert("f-old", "k-old", "old"),
                                   cert("f-ca", "k-ca", "ca"), cert("f-alone", "k-alone", "alone")};
  const std::deque<KeyFile> files = {
      // certbot: fullchain and cert with a key of neither
      {"/le/live/a/cert.pem", "f-old", {id("k-old")}, {}, {}},
      {"/le/live/a/fullchain.pem", "f-old", {id("k-old"), id("k-ca")}, {}, {}},
      {"/le/live/a/privkey.pem", {}, {}, {checked("k-web")}, "every user (mode 0644)"},
      // kubernetes: a matching pair
      {"/k8s/tls.crt", "f-web", {id("k-web")}, {}, {}},
      {"/k8s/tls.key", {}, {}, {checked("k-web")}, {}},
      // a key of no certificate, readable by others; an encrypted one
      {"/keys/orphan.key", {}, {}, {checked("k-none")}, "every user (mode 0604)"},
      {"/keys/locked.key", {}, {}, {encrypted(), encrypted()}, "every user (mode 0644)"},
      // an encrypted key never raises a mismatch
      {"/x/alone.crt", "f-alone", {id("k-alone")}, {}, {}},
      {"/x/alone.key", {}, {}, {encrypted()}, {}},
  };
  const KeyCheck kc = check_private_keys(certs, files);

  std::vector<std::tuple<FindingKind, std::string, std::string>> got;
  for (const Finding& f : kc.findings) got.emplace_back(f.kind, f.subject, f.detail);
  const std::vector<std::tuple<FindingKind, std::string, std::string>> want = {
      {FindingKind::key_mismatch, "old", "private key /le/live/a/privkey.pem does not belong to this certificate"},
      {FindingKind::key_readable_by_others, "/le/live/a/privkey.pem", "private key readable by every user (mode 0644)"},
      {FindingKind::key_readable_by_others, "/keys/orphan.key", "private key readable by every user (mode 0604)"},
      {FindingKind::key_without_certificate, "/keys/orphan.key", "private key matches no certificate of the scan"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(kc.findings[0].fingerprint, "f-old");  // once, though two files of the pair hold it
  EXPECT_EQ(kc.findings[0].severity, Severity::high);
  EXPECT_EQ(kc.findings[3].severity, Severity::info);

  EXPECT_EQ(certs[0].key_locations, (std::vector<std::string>{"/le/live/a/privkey.pem", "/k8s/tls.key"}));
  EXPECT_EQ(certs[1].key_locations, std::vector<std::string>{});
  EXPECT_EQ(kc.files, (KeyFiles{.matched = 2,
                                .unmatched = 1,
                                .encrypted = 2,
                                .readable_by_others = 2,
                                .encrypted_keys = 3,
                                .not_checked_keys = 0}));
}

// Which key files a certificate file is held against: those named after it in
// its own folder, whatever the case of the key extension, in file order.
TEST(KeyChecks, MismatchesByNameWithinOneFolder) {
  std::vector<CertRecord> certs = {cert("f-a", "k-a", "a"), cert("f-b", "k-b", "b")};
  const std::deque<KeyFile> files = {
      {"/p/cert.pem", "f-a", {id("k-a")}, {}, {}},
      {"/p/privkey.pem", {}, {}, {checked("k-b")}, {}},
      {"/p/cert.key", {}, {}, {checked("k-b")}, {}},
      {"/p/Server.CRT", "f-b", {id("k-b")}, {}, {}},
      {"/p/Server.KEY", {}, {}, {checked("k-a")}, {}},
      {"/p/server.key", {}, {}, {checked("k-a")}, {}},  // another stem
      {"/q/cert.key", {}, {}, {checked("k-b")}, {}},    // another folder
      {"/q/Server.key", {}, {}, {checked("k-a")}, {}},
      {"/q/fullchain.pem", "f-a", {id("k-b"), id("k-a")}, {}, {}},  // any of its certificates will do
      {"/q/privkey.pem", {}, {}, {checked("k-a")}, {}},
      {"/q/server.cer", "f-b", {id("k-b")}, {}, {}},  // no server.key here
  };
  const KeyCheck kc = check_private_keys(certs, files);
  std::vector<std::pair<std::string, std::string>> got;
  for (const Finding& f : kc.findings) {
    if (f.kind == FindingKind::key_mismatch) got.emplace_back(f.subject, f.detail);
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", "private key /p/privkey.pem does not belong to this certificate"},
      {"a", "private key /p/cert.key does not belong to this certificate"},
      {"b", "private key /p/Server.KEY does not belong to this certificate"},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace brimvale
