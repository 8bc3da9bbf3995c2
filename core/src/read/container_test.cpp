#include "brimvale/read/container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/summary.h"
#include "read/container_internal.h"
#include "temp_tree.h"
#include "test_certs.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_keys.h"
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CertSpec;
using testing::make_cert;
using testing::TempTree;
using testing::to_pem;

const std::string kBegin = "-----BEGIN CERTIFICATE-----";
const std::string kEnd = "-----END CERTIFICATE-----";
const std::string kNotParsed = "has a certificate extension but did not parse: not a valid X.509 certificate";

using testing::cert_named;
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> names_of(const FileOutcome& out, const std::string& location) {
  std::vector<std::string> names;
  for (const auto& [record, where] : out.certs) {
    EXPECT_EQ(where, location);
    names.push_back(record.common_name);
  }
  return names;
}

Finding finding(Severity s, FindingKind kind, const fs::path& p, const std::string& detail) {
  return Finding{s, kind, path_display_text(p), detail, std::nullopt};
}

#ifndef _WIN32
// A file that could not be read: the reason the metrics count it by.
Finding cannot_read(const fs::path& p, const std::string& detail) {
  Finding f = finding(Severity::info, FindingKind::unreadable, p, detail);
  f.reason = FindingReason::cannot_read;
  return f;
}
#endif

TEST(ContainerExtension, LastDotOfTheFileNameLowerCased) {
  struct Case {
    fs::path path;
    std::string ext;
  } cases[] = {
      {"a/b/cert.PEM", "pem"},
      {"x.tar.Crt", "crt"},
      {"bundle.CA-Bundle", "ca-bundle"},
      {"noext", ""},
      {".pem", ""},  // a leading dot only starts a hidden name
      {"..", ""},
      {"name.", ""},
      {"..pem", "pem"},
      {"dir.pem/file", ""},                            // the directory plays no role
      {fs::path(u8"k\u00e4se.P\u00c9M"), "p\u00e9m"},  // u8: UTF-8 on Windows too
      {fs::path(u8"x.\u0130"), "i\u0307"},             // full lower-casing: one code point becomes two
  };
  for (const auto& c : cases) EXPECT_EQ(container::extension_of(c.path), c.ext) << c.path;
#ifndef _WIN32
  EXPECT_EQ(container::extension_of(fs::path("odd.p\xffm")), "p\xef\xbf\xbdm");
#endif
}

TEST(ContainerRead, FilesOfEveryKind) {
  TempTree t;
  const Bytes a = cert_named("a.example"), b = cert_named("b.example"), c = cert_named("c.example");
  const std::string key_block = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIBAQ\n-----END PRIVATE KEY-----\n";
  const Bytes junk_der{0x30, 0x03, 0x02, 0x01, 0x01};  // well-formed DER, not a certificate
  const std::string junk_block = to_pem(junk_der);

  struct Want {
    Severity severity;
    std::string detail;  // the kind follows from it
    std::string cause = {};
  };
  struct Case {
    std::string name, content;
    std::vector<std::string> certs;
    std::vector<Want> findings;
  };
  const std::string kNoSequence = "no certificate SEQUENCE at the start (or it is truncated)";
  std::vector<Case> cases = {
      {"bundle.pem",
       to_pem(a) + key_block + to_pem(b) + "\r\n" + to_pem(c),
       {"a.example", "b.example", "c.example"},
       {}},
      {"upper.CER", text(b), {"b.example"}, {}},
      {"single.cert", text(b), {"b.example"}, {}},
      // DER certificates back to back: every one counts, up to the first
      // remainder that is not a certificate, which ends the file silently.
      {"pair.der", text(a) + text(b), {"a.example", "b.example"}, {}},
      {"three.cer", text(a) + text(b) + text(c) + "\r\n", {"a.example", "b.example", "c.example"}, {}},
      {"then-garbage.crt", text(a) + "garbage" + text(b), {"a.example"}, {}},
      {"then-other-der.der", text(a) + text(junk_der) + text(b), {"a.example"}, {}},
      {"then-truncated.der", text(a) + text(b).substr(0, 40), {"a.example"}, {}},
      {"other-der-first.der", text(junk_der) + text(a), {}, {{Severity::info, kNotParsed, "malformed tbsCertificate"}}},
      {"chain.ca-bundle", to_pem(c) + to_pem(a), {"c.example", "a.example"}, {}},
      {"notes.txt", "see below\n" + to_pem(a) + "thanks", {"a.example"}, {}},
      {"notes2.txt", "no certificate here", {}, {}},
      {"raw.bin", text(a), {}, {}},  // DER only counts under a certificate extension
      {".pem", text(a), {}, {}},     // no extension: PEM scan only
      {"bad-base64.pem", kBegin + "\nZm9\n" + kEnd + "\n", {}, {{Severity::info, kNotParsed, kNoSequence}}},
      {"garbage.crt", "garbage", {}, {{Severity::info, kNotParsed, kNoSequence}}},
      {"empty.crt", "", {}, {{Severity::info, kNotParsed, "empty input"}}},
      {"empty-block.pem", kBegin + kEnd, {}, {}},
      // PEM without a certificate block under a certificate name holds
      // nothing to complain about: a key, a request.
      {"privkey.pem", key_block, {}, {}},
      {"request.crt", "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n", {}, {}},
      // A decoded block that does not parse is dropped, and DER is not tried.
      {"junk-block.der", junk_block, {}, {}},
      {"mixed.pem", junk_block + to_pem(c), {"c.example"}, {}},
      {"store.JKS",
       to_pem(a),
       {},
       {{Severity::info,
         "Java keystore found \u2014 JKS parsing lands in a future update; convert with keytool -importkeystore "
         "for now"}}},
      {"text.pfx",
       to_pem(a),
       {},
       {{Severity::medium,
         "locked PFX/PKCS#12 \u2014 none of the provided passwords opened it (pass --pfx-password)"}}},
  };
#ifndef _WIN32
  cases.push_back({"name.", to_pem(b), {"b.example"}, {}});  // Windows drops a trailing dot from names
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = t.write(c.name, c.content);
    const FileOutcome out = read_container(p, {"secret"});
    EXPECT_EQ(names_of(out, path_display_text(p)), c.certs);
    std::vector<Finding> expected;
    for (const Want& w : c.findings) {
      const bool container = w.detail.starts_with("Java") || w.detail.starts_with("locked");
      expected.push_back(
          finding(w.severity, container ? FindingKind::unsupported_container : FindingKind::unreadable, p, w.detail));
      expected.back().cause = w.cause;  // the parser's reason, for --verbose
      // What the metrics count it as, set where the finding is raised.
      expected.back().reason = w.detail.starts_with("Java")     ? FindingReason::unsupported
                               : w.detail.starts_with("locked") ? FindingReason::locked
                                                                : FindingReason::did_not_parse;
    }
    EXPECT_EQ(out.findings, expected);
  }
}

#ifndef _WIN32
// With the key checks a file's keys are listed beside its certificates, a DER
// key is no failed certificate, and a broken key block is unreadable; who may
// read the file is told only for a file with an unencrypted key.
TEST(ContainerRead, KeysWhenChecked) {
  using testing::KeyFormat;
  TempTree t;
  const testing::Pkey key = testing::make_key(testing::KeyType::ec_p256);
  const Bytes cert = testing::cert_for(key.get());
  const KeyId id = summarize_certificate(cert, true)->key_id;
  const std::string pem = testing::key_file(key.get(), KeyFormat::pkcs8_pem);
  const std::string broken = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIBAQ\n-----END PRIVATE KEY-----\n";
  const std::string kBroken = "private key could not be read \u2014 truncated or malformed";
  struct Case {
    std::string name, content;
    mode_t mode;
    std::vector<KeySeen> keys;
    std::size_t certs;
    std::vector<std::string> findings;
    std::optional<std::string> readable;
  } cases[] = {
      {"both.pem", to_pem(cert) + pem, 0600, {{KeySeen::State::checked, id}}, 1, {}, {}},
      {"key.der",
       testing::key_file(key.get(), KeyFormat::pkcs8_der),
       0644,
       {{KeySeen::State::checked, id}},
       0,
       {},
       "every user (mode 0644)"},
      {"locked.key",
       testing::key_file(key.get(), KeyFormat::encrypted_pkcs8),
       0644,
       {{KeySeen::State::encrypted, {}}},
       0,
       {},
       {}},
      {"broken.pem", broken, 0644, {}, 0, {kBroken}, {}},
      {"cert.crt", to_pem(cert), 0644, {}, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = t.write(c.name, c.content);
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    const FileOutcome out = read_container(p, {}, ReadOptions{.check_keys = true});
    EXPECT_EQ(out.keys, c.keys);
    EXPECT_EQ(out.certs.size(), c.certs);
    for (const auto& [record, location] : out.certs) EXPECT_EQ(record.key_id, id);
    std::vector<std::string> details;
    for (const Finding& f : out.findings) details.push_back(f.detail);
    EXPECT_EQ(details, c.findings);
    EXPECT_EQ(out.readable_by_others, c.readable);
    // Off: no key, no key_id, no finding beyond what the certificates earn.
    const FileOutcome off = read_container(p, {});
    EXPECT_TRUE(off.keys.empty());
    // (Without them a DER key named .der stays the failed certificate it was.)
    EXPECT_EQ(off.findings.size(), c.name == "key.der" ? 1u : 0u);
    for (const auto& [record, location] : off.certs) EXPECT_EQ(record.key_id, KeyId{});
  }
}
#endif

TEST(ContainerRead, DerCopyWithTrailingBytesHasTheCertificatesFingerprint) {
  // The same certificate as PEM and as DER followed by a line break (or by
  // another certificate) is one certificate: the fingerprints agree.
  TempTree t;
  const Bytes a = cert_named("a.example"), b = cert_named("b.example");
  const auto fingerprints = [&](const std::string& name, const std::string& content) {
    std::vector<std::string> out;
    for (const auto& [record, where] : read_container(t.write(name, content), {}).certs)
      out.push_back(record.fingerprint);
    return out;
  };
  const std::vector<std::string> pem = fingerprints("a.pem", to_pem(a) + to_pem(b));
  ASSERT_EQ(pem.size(), 2u);
  EXPECT_EQ(fingerprints("a.der", text(a) + "\n"), std::vector<std::string>{pem[0]});
  EXPECT_EQ(fingerprints("ab.der", text(a) + text(b)), pem);
}

TEST(ContainerRead, SizeLimitIsJudgedBeforeOpening) {
  TempTree t;
  const std::string pem = to_pem(cert_named("big.example"));
  const std::string skipped = "skipped \u2014 larger than 10 MB";
  struct Case {
    std::string name;
    std::uint64_t size;
    std::vector<std::string> certs;
    bool finding;
  } cases[] = {
      {"over.crt", MAX_FILE_BYTES + 1, {}, true},
      {"over.P12", MAX_FILE_BYTES + 1, {}, true},
      {"over.jks", MAX_FILE_BYTES + 1, {}, true},
      {"over.p7b", MAX_FILE_BYTES + 1, {}, true},
      {"over.P7C", MAX_FILE_BYTES + 1, {}, true},
      {"over.log", MAX_FILE_BYTES + 1, {}, false},  // would hold a certificate if it were read
      {"exact.crt", MAX_FILE_BYTES, {"big.example"}, false},
      {"under.log", MAX_FILE_BYTES - 1, {"big.example"}, false},
      {"ten-mib.crt", 10485760, {"big.example"}, false},  // the limit is 10 MiB, not 10 million bytes
      {"ten-mib-and-one.crt", 10485761, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A PEM certificate, then zeros up to the size; sparse, so cheap on disk.
    const fs::path p = t.write(c.name, pem);
    fs::resize_file(p, c.size);
    const FileOutcome out = read_container(p, {});
    EXPECT_EQ(names_of(out, path_display_text(p)), c.certs);
    if (c.finding) {
      Finding too_large = finding(Severity::info, FindingKind::unreadable, p, skipped);
      too_large.reason = FindingReason::unsupported;
      EXPECT_EQ(out.findings, std::vector<Finding>{too_large});
    } else {
      EXPECT_TRUE(out.findings.empty());
    }
    fs::remove(p);
  }
}

// With all formats, a file too large to be read whose first bytes are those
// of a keystore or bundle is said to be skipped, whatever its name.
TEST(ContainerRead, OversizedKeystoreOrBundleOfAnyNameIsSaidToBeSkipped) {
  TempTree t;
  const std::string skipped = "skipped \u2014 larger than 10 MB";
  const struct {
    const char* name;
    std::string start;
    bool container;
  } cases[] = {
      {"cacerts", std::string("\xfe\xed\xfe\xed\0\0\0\2", 8), true},
      {"app.keystore", std::string("\xce\xce\xce\xce\0\0\0\2", 8), true},
      {"truststore", "-----BEGIN PKCS7-----\n", true},
      {"notes.log", to_pem(cert_named("big.example")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = t.write(c.name, c.start);
    fs::resize_file(p, MAX_FILE_BYTES + 1);
    EXPECT_TRUE(read_container(p, {}).findings.empty());
    Finding too_large = finding(Severity::info, FindingKind::unreadable, p, skipped);
    too_large.reason = FindingReason::unsupported;
    const std::vector<Finding> want = {too_large};
    EXPECT_EQ(read_container(p, {}, true).findings, c.container ? want : std::vector<Finding>{});
    fs::remove(p);
  }
}

TEST(ContainerRead, VanishedFileIsUnreadable) {
  TempTree t;
  const fs::path p = t / "gone.pem";
  const FileOutcome out = read_container(p, {});
  EXPECT_TRUE(out.certs.empty());
  ASSERT_EQ(out.findings.size(), 1u);
  EXPECT_EQ(out.findings[0].reason, FindingReason::cannot_read);
#ifndef _WIN32
  EXPECT_EQ(out.findings[0], cannot_read(p, "cannot read: No such file or directory (os error 2)"));
#endif
}

#ifndef _WIN32
TEST(ContainerRead, NonRegularFileUnderACertificateNameNeverBlocks) {
  TempTree t;
  const fs::path fifo = t / "x.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody ever writes to it
  EXPECT_EQ(read_container(fifo, {}).findings,
            std::vector<Finding>{cannot_read(fifo, "cannot read: not a regular file")});

  const fs::path dir = t.mkdir("d.crt");
  EXPECT_EQ(read_container(dir, {}).findings,
            std::vector<Finding>{cannot_read(dir, "cannot read: Is a directory (os error 21)")});
}

TEST(ContainerRead, FileWithoutReadPermissionIsUnreadable) {
  TempTree t;
  const fs::path p = t.write("locked.pem", to_pem(cert_named("x")));
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  const std::string expected = "cannot read: Permission denied (os error 13)";
  if (::geteuid() != 0) {
    EXPECT_EQ(read_container(p, {}).findings, std::vector<Finding>{cannot_read(p, expected)});
    return;
  }
  // Root reads anything: look from a child that gave up its privileges.
  ::chmod(t.root().c_str(), 0755);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const FileOutcome out = read_container(p, {});
    const std::string detail = out.findings.size() == 1 && out.certs.empty() ? out.findings[0].detail : "?";
    const bool written = ::write(fds[1], detail.data(), detail.size()) == static_cast<ssize_t>(detail.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "could not drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, expected);
}
#endif

}  // namespace
}  // namespace brimvale
