/*
 * Tests parse_baseline, baseline_accepts, accepted_at_every_host and render_baseline with tables
 * of cases. Most tests parse an ignore text and check which findings it accepts, or which message
 * a rejected line gets. The last renders a file from a scan and parses it back, so the writer and
 * the parser are checked against each other.
 */
#include "baseline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brimvale {
namespace {

const std::string kA(64, 'a');
// The first test spells these digits in upper case and in colon-separated pairs; parse_fingerprint
// lower-cases both and drops the colons, so findings carry kB as written here.
const std::string kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Finding finding(FindingKind kind, std::optional<std::string> fp, Severity s = Severity::high) {
  return Finding{s, kind, "subject", "detail", std::move(fp)};
}

TEST(Baseline, AcceptsWholeCertificatesOrSingleKinds) {
  // Covers a blank line, a comment line, leading blanks and a tab before a trailing comment, a
  // CRLF ending that must not leave a carriage return in the kind word, and two spellings of kB
  // whose kinds merge into one set.
  const std::string text =
      "\n"
      "# accepted on purpose\n"
      "   " +
      kA + "   \t# a whole certificate, trailing comment\n" +
      "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF sha1-signature\r\n" +
      // openssl's form of the same fingerprint
      "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF weak-key";
  auto b = parse_baseline(text);
  ASSERT_TRUE(b.ok()) << b.error().message;
  // kA, listed alone, accepts any kind at any severity; kB accepts only sha1-signature and
  // weak-key, so its expired finding stays; an unlisted fingerprint or none at all is accepted by
  // nothing here.
  struct Case {
    Finding f;
    bool accepted;
  } cases[] = {
      {finding(FindingKind::expired, kA), true},
      {finding(FindingKind::incomplete_chain, kA, Severity::info), true},
      {finding(FindingKind::sha1_signature, kB, Severity::medium), true},
      {finding(FindingKind::weak_key, kB, Severity::medium), true},
      {finding(FindingKind::expired, kB), false},
      {finding(FindingKind::expired, std::string(64, 'c')), false},
      // A certificate's entries accept nothing without its fingerprint.
      {finding(FindingKind::hostname_not_covered, std::nullopt), false},
      {finding(FindingKind::unreadable, std::nullopt, Severity::info), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(baseline_accepts(*b, c.f), c.accepted) << finding_kind_name(c.f.kind) << " " << *c.f.fingerprint;
}

TEST(Baseline, WholeCertificateWinsOverKindsInEitherOrder) {
  // parse_baseline empties a whole certificate's set only after every line is read, so a kind
  // entry on either side cannot narrow it; weak-key, listed nowhere, is accepted in both orders.
  for (const std::string& text : {kA + " expired\n" + kA + "\n", kA + "\n" + kA + " expired\n"}) {
    auto b = parse_baseline(text);
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(baseline_accepts(*b, finding(FindingKind::weak_key, kA))) << text;
  }
}

// Each case expects only a substring. Three words without served-certificate-mismatch, and four
// words, fail on the count; a kind not about a host, before a host, fails as a fingerprint; "aa:"
// is 64 characters, not the 95 of the colon form, so its colon fails as a digit; line numbers
// count blank lines; ESC is shown as U+FFFD.
TEST(Baseline, MistakesNameTheLine) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"# fine\n" + kA + " expired extra\n",
       "line 2: expected FINGERPRINT, FINGERPRINT KIND, FINGERPRINT served-certificate-mismatch HOST or KIND HOST, "
       "found 3 words (only served-certificate-mismatch names a host)"},
      {kA + " served-certificate-mismatch a.example b.example\n", "line 1: expected FINGERPRINT, "},
      {"unreadable /srv/x.pem\n", "line 1: 'unreadable' is not a SHA-256 fingerprint"},
      {"expired a.example\n", "line 1: 'expired' is not a SHA-256 fingerprint"},
      {kA.substr(1) + "\n", "line 1: '" + kA.substr(1) + "' is not a SHA-256 fingerprint"},
      {"\n\nzz" + kA.substr(2) + "\n", "line 3: 'zz"},
      {"aa:" + kA.substr(3) + "\n", "is not a SHA-256 fingerprint"},
      {kA + " expird\n", "line 1: 'expird' is not a kind of finding about a certificate (one of expired, "},
      // These concern no certificate: no fingerprint could ever match them.
      {kA + " hostname-not-covered\n", "'hostname-not-covered' is not a kind of finding about a certificate"},
      {kA + " unreadable\n", "'unreadable' is not a kind"},
      {"bad\x1b[31m\n", "line 1: 'bad\xEF\xBF\xBD[31m' is not"},
  };
  for (const Case& c : cases) {
    auto b = parse_baseline(c.text);
    ASSERT_FALSE(b.ok()) << c.text;
    EXPECT_NE(b.error().message.find(c.error), std::string::npos) << b.error().message;
  }
}

// A finding about a listed host entry is accepted for that entry only: an
// entry for one host never hides the same kind at another. An older entry
// without the host accepts the certificate served at every host, and says so.
TEST(Baseline, HostFindingsAreAcceptedForTheirHostEntry) {
  // The mixed-case host is lower-cased by host_key to match the finding's subject; "[::1]:443" is
  // too short for a fingerprint; the last line names no host, so it lands in kB's kind set.
  const std::string text = kA + " served-certificate-mismatch Shop.Example:8443\n" +
                           "unreachable down.example  # behind a firewall\n" + "hostname-not-covered [::1]:443\n" +
                           "served-certificate-mismatch blank.example\n" + kB + " served-certificate-mismatch\n";
  auto b = parse_baseline(text);
  ASSERT_TRUE(b.ok()) << b.error().message;
  const auto at = [](FindingKind kind, std::string host, std::optional<std::string> fp) {
    return Finding{Severity::high, kind, std::move(host), "detail", std::move(fp)};
  };
  constexpr FindingKind mismatch = FindingKind::served_certificate_mismatch;
  // A fingerprinted mismatch is matched only in served_at and an unfingerprinted one only in
  // hosts, so shop.example without kA and blank.example with kA are refused; kB is accepted
  // through its kind set alone, which accepted_at_every_host reports.
  const struct {
    Finding f;
    bool accepted, at_every_host;
  } cases[] = {
      {at(mismatch, "shop.example:8443", kA), true, false},
      {at(mismatch, "www.example:443", kA), false, false},  // the same certificate, another host
      {at(mismatch, "shop.example:8443", std::nullopt), false, false},
      {at(FindingKind::unreachable, "down.example", std::nullopt), true, false},
      {at(FindingKind::unreachable, "up.example", std::nullopt), false, false},
      {at(FindingKind::hostname_not_covered, "[::1]:443", std::nullopt), true, false},
      {at(FindingKind::hostname_not_covered, "down.example", std::nullopt), false, false},
      {at(mismatch, "blank.example", std::nullopt), true, false},  // "could not be read": no certificate
      {at(mismatch, "blank.example", kA), false, false},
      {at(mismatch, "anywhere.example", kB), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseline_accepts(*b, c.f), c.accepted) << c.f.subject << " " << c.f.fingerprint.value_or("-");
    EXPECT_EQ(accepted_at_every_host(*b, c.f), c.at_every_host) << c.f.subject;
  }
}

TEST(Baseline, WrittenFileAcceptsExactlyTheScansFindings) {
  ScanResult r;
  // The expired finding's subject holds a line feed, kB and control bytes; it is written only
  // after the entry's "#", through printable_line, so no kB entry may come of it.
  r.findings = {
      Finding{Severity::high, FindingKind::expired, "evil\n" + kB + "\r\x1b]0;x\a", "expired", kA},
      Finding{Severity::high, FindingKind::hostname_not_covered, "shop.example",
              "no valid certificate covers this hostname", std::nullopt},
      Finding{Severity::medium, FindingKind::sha1_signature, "two", "signed with SHA1-RSA", kB},
      Finding{Severity::high, FindingKind::served_certificate_mismatch, "a.example:443", "mismatch", kB},
      Finding{Severity::high, FindingKind::served_certificate_mismatch, "b.example:443", "mismatch", kB},
      Finding{Severity::info, FindingKind::unreadable, "/srv/x\n" + kA + " expired", "cannot read: Permission denied",
              std::nullopt},
  };
  std::uint64_t unacceptable = 0;
  const std::string text = render_baseline(r, &unacceptable);
  // Only the unreadable finding names neither a certificate nor a writable host.
  EXPECT_EQ(unacceptable, 1u);
  auto b = parse_baseline(text);
  ASSERT_TRUE(b.ok()) << b.error().message << "\n" << text;
  // The subject's line feed and fingerprint did not become an entry of their own.
  ASSERT_EQ(b->accepted.size(), 2u) << text;
  EXPECT_EQ(b->accepted.at(kA), std::set<FindingKind>{FindingKind::expired});
  // kB's mismatch findings went to served_at with their hosts rather than into its kind set, so no
  // finding below is accepted at every host.
  EXPECT_EQ(b->accepted.at(kB), std::set<FindingKind>{FindingKind::sha1_signature});
  EXPECT_EQ(b->served_at,
            (std::set<std::pair<std::string, std::string>>{{kB, "a.example:443"}, {kB, "b.example:443"}}));
  for (const Finding& f : r.findings) {
    EXPECT_EQ(baseline_accepts(*b, f), f.kind != FindingKind::unreadable) << finding_kind_name(f.kind);
    EXPECT_FALSE(accepted_at_every_host(*b, f)) << finding_kind_name(f.kind);
  }
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("\nhostname-not-covered shop.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + kB + " served-certificate-mismatch a.example:443\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# These findings concern no certificate"), std::string::npos) << text;
  // The line feed shows as U+FFFD, keeping the fake kA entry inside the comment.
  EXPECT_NE(text.find("#   info unreadable /srv/x\xEF\xBF\xBD" + kA + " expired: cannot read: Permission denied\n"),
            std::string::npos)
      << text;

  // A host entry that would not read back as one word stays a comment.
  ScanResult odd;
  // The space makes writable_host refuse "a b", so it becomes a comment line.
  odd.findings = {Finding{Severity::medium, FindingKind::unreachable, "a b", "refused", std::nullopt}};
  EXPECT_NE(render_baseline(odd, &unacceptable).find("#   medium unreachable a b: refused\n"), std::string::npos);
  EXPECT_EQ(unacceptable, 1u);
}

}  // namespace
}  // namespace brimvale
