/*
 * Checks summary_text and printable_line on hand-built ScanResults, either comparing the whole
 * text or searching it for an exact run of lines. The counts are set directly rather than derived
 * from the findings, so the verdict and count lines follow r.counts alone. kPathLines is the path
 * block that every summary not in quiet mode ends with. The finding helper gives each finding a
 * fingerprint that no certificate in these tests has, so its line carries no location unless a
 * test sets one.
 */
#include "cli_summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brimvale {
namespace {

const ReportPaths kPaths{"out/report.html", "out/inventory.csv", "out/scan.json"};
const std::string kPathLines = "report: out/report.html\ncsv: out/inventory.csv\njson: out/scan.json\n";

Finding finding(Severity s, std::string subject, std::string detail, FindingKind kind = FindingKind::expired) {
  // The 64-character fingerprint matches no CertRecord here, which is why gone.example is printed
  // without a location.
  return Finding{s, kind, std::move(subject), std::move(detail), std::string(64, 'a')};
}

// A file or folder the scan could not reach.
Finding unreached(std::string subject, std::string detail, FindingReason reason) {
  // The reasons are what turn these info findings into the expected "could not read: 2 files, 1
  // folder": two are cannot_read and one is cannot_list_folder.
  Finding f = finding(Severity::info, std::move(subject), std::move(detail), FindingKind::unreadable);
  f.reason = reason;
  return f;
}

TEST(CliSummary, FullSummaryWithAcceptedAndUnreadable) {
  ScanResult r;
  r.counts = Counts{.certs = 3,
                    .expired = 1,
                    .expiring_30 = 0,
                    .expiring_90 = 0,
                    .ok = 2,
                    .findings_high = 2,
                    .findings_medium = 1,
                    .findings_info = 3,
                    .sources_scanned = 1,
                    .files_looked_at = 7};
  r.findings = {
      finding(Severity::high, "old.example", "expired 2001-09-09 (9000 days ago)"),
      finding(Severity::high, "shop.example", "no valid certificate covers this hostname",
              FindingKind::hostname_not_covered),
      finding(Severity::medium, "sha1.example", "signed with SHA1-RSA", FindingKind::sha1_signature),
      unreached("/srv/locked.pem", "cannot read: Permission denied (os error 13)", FindingReason::cannot_read),
      unreached("/srv/closed", "cannot list folder: Permission denied (os error 13)",
                FindingReason::cannot_list_folder),
      unreached("/srv/a.pem", "cannot read: not a regular file", FindingReason::cannot_read),
  };
  r.left_alone.dangling_links = 2;
  SummaryOptions o;
  // Accepts finding 0 (high) and finding 4 (info), which gives "1 high, 0 medium, 1 info".
  // old.example then disappears from the finding lines, and no info line is listed either way.
  o.accepted = {true, false, false, false, true, false};
  o.ignore_file = "accepted.txt";
  o.accepted_at_every_host = true;
  EXPECT_EQ(summary_text(r, kPaths, o),
            "Action needed \xE2\x80\x94 expired certificates or high findings\n"
            "certificates: 3\n"
            "expired: 1\n"
            "expiring within 30 days: 0\n"
            "expiring within 31 to 90 days: 0\n"
            "healthy (91 days or more): 2\n"
            "files examined: 7\n"
            "2 dangling symbolic links (their targets do not exist)\n"
            "could not read: 2 files, 1 folder\n"
            "findings: 2 high, 1 medium, 3 info\n"
            "accepted by accepted.txt: 2 (1 high, 0 medium, 1 info)\n"
            "  (an entry \"FINGERPRINT served-certificate-mismatch\" without a host entry accepts that certificate at "
            "every host; add the host entry to accept it at one)\n"
            "  high    shop.example: no valid certificate covers this hostname\n"
            "  medium  sha1.example: signed with SHA1-RSA\n" +
                kPathLines);

  // --quiet: the finding lines alone.
  o.quiet = true;
  // The verdict is not healthy and fail_on is unset, so quiet prints the finding lines alone: no
  // verdict and no path lines.
  EXPECT_EQ(summary_text(r, kPaths, o),
            "  high    shop.example: no valid certificate covers this hostname\n"
            "  medium  sha1.example: signed with SHA1-RSA\n");
}

// --quiet speaks only when a finding not accepted reaches --fail-on (without
// it: when the verdict is not healthy), and then lists only findings.
TEST(CliSummary, QuietOnlyWhenThereIsNews) {
  ScanResult r;
  r.findings = {
      finding(Severity::high, "old.example", "expired", FindingKind::expired),
      finding(Severity::medium, "weak.example", "weak key", FindingKind::weak_key),
      finding(Severity::info, "/srv/a.pem", "cannot read", FindingKind::unreadable),
  };
  const std::string high = "  high    old.example: expired\n", medium = "  medium  weak.example: weak key\n",
                    info = "  info    /srv/a.pem: cannot read\n";
  // Each case sets counts.expired so that the verdict is healthy (0) or not (1), independent of
  // the findings.
  struct Case {
    const char* what;
    std::optional<Severity> fail_on;
    std::vector<bool> accepted;
    std::uint64_t expired;  // the verdict's count
    std::string out;
  } cases[] = {
      {"healthy verdict, no --fail-on", {}, {}, 0, ""},
      {"verdict not healthy", {}, {}, 1, high + medium},
      {"verdict not healthy, all accepted", {}, {true, true, false}, 1, ""},
      {"--fail-on high reached", Severity::high, {}, 0, high + medium},
      {"--fail-on high, that finding accepted", Severity::high, {true, false, false}, 1, ""},
      {"--fail-on medium reached by the medium one", Severity::medium, {true, false, false}, 1, medium},
      {"--fail-on info lists info findings too", Severity::info, {true, true, false}, 1, info},
  };
  // r is reused across cases; only counts.expired changes, while the options are rebuilt each
  // time.
  for (const Case& c : cases) {
    r.counts.expired = c.expired;
    SummaryOptions o;
    o.quiet = true;
    o.fail_on = c.fail_on;
    o.accepted = c.accepted;
    // Set in every case to show that quiet output never includes the written ignore file line.
    o.written_ignore_file = "base.txt";  // never a line of its own under --quiet
    EXPECT_EQ(summary_text(r, kPaths, o), c.out) << c.what;
  }
}

// Two copies of one name told apart: a certificate's first location and how
// many more it has; a file's finding is about the file; an ignore file's
// entries that matched nothing are counted.
TEST(CliSummary, FindingLinesSayWhere) {
  ScanResult r;
  CertRecord one, two;
  one.fingerprint = std::string(64, '1');
  one.locations = {"/etc/ssl/shop.pem", "/srv/backup/shop.pem", "/srv/old/shop.pem"};
  two.fingerprint = std::string(64, '2');
  two.locations = {"/opt/app/shop.pem"};
  r.certs = {one, two};
  Finding a = finding(Severity::high, "shop.example", "expired");
  a.fingerprint = one.fingerprint;
  Finding b = finding(Severity::high, "shop.example", "expired");
  b.fingerprint = two.fingerprint;
  Finding gone = finding(Severity::high, "gone.example", "expired");  // no such certificate: no place
  Finding file = finding(Severity::medium, "/srv/store.p12", "locked PFX", FindingKind::unsupported_container);
  // A finding about a file rather than a certificate has no fingerprint, so its line has no
  // location.
  file.fingerprint.reset();
  r.findings = {a, b, gone, file};
  SummaryOptions o;
  o.ignore_file = "accepted.txt";
  o.ignore_unmatched = 2;
  const std::string text = summary_text(r, kPaths, o);
  // accepted is empty, so the ignore file line counts 0 even though an ignore file is named.
  EXPECT_NE(text.find("accepted by accepted.txt: 0 (0 high, 0 medium, 0 info)\n"
                      "2 accepted findings no longer occur in accepted.txt\n"
                      "  high    shop.example: expired \xE2\x80\x94 /etc/ssl/shop.pem +2 more\n"
                      "  high    shop.example: expired \xE2\x80\x94 /opt/app/shop.pem\n"
                      "  high    gone.example: expired\n"
                      "  medium  /srv/store.p12: locked PFX\n"),
            std::string::npos)
      << text;
  // The next two checks cover the singular wording and, at zero, the absence of the line.
  o.ignore_unmatched = 1;
  EXPECT_NE(summary_text(r, kPaths, o).find("\n1 accepted finding no longer occurs in accepted.txt\n"),
            std::string::npos);
  o.ignore_unmatched = 0;
  EXPECT_EQ(summary_text(r, kPaths, o).find("no longer"), std::string::npos);
}

// With the key checks the key files are told before the findings; without,
// nothing of keys.
TEST(CliSummary, KeyFilesWhenKeysWereChecked) {
  ScanResult r;
  r.counts.certs = 1;
  r.counts.ok = 1;
  r.key_files = KeyFiles{.matched = 2, .unmatched = 1, .encrypted = 1, .readable_by_others = 1, .encrypted_keys = 2};
  const std::string with = summary_text(r, kPaths, SummaryOptions{});
  EXPECT_NE(with.find("files examined: 0\n"
                      "private key files: 2 matched, 1 unmatched, 1 encrypted\n"
                      "encrypted keys not checked: 2\n"
                      "findings: "),
            std::string::npos)
      << with;
  // not_checked_keys is 0, so its line is absent.
  EXPECT_EQ(with.find("not checked (their"), std::string::npos);
  r.key_files->not_checked_keys = 3;
  EXPECT_NE(summary_text(r, kPaths, SummaryOptions{})
                .find("encrypted keys not checked: 2\n3 private keys not checked (their public keys cannot be "
                      "worked out here)\n"),
            std::string::npos);
  r.key_files.reset();
  // Without key_files, the word "key" appears nowhere in the summary.
  EXPECT_EQ(summary_text(r, kPaths, SummaryOptions{}).find("key"), std::string::npos);
}

TEST(CliSummary, AtMostTwentyFindingsListed) {
  ScanResult r;
  // 4 high (c0 to c3) and 22 medium (c4 to c25). With c2 accepted there are 25 candidates: c0, c1
  // and c3 to c20 fill the 20 lines, and c21 to c25 are the 5 more.
  for (int i = 0; i < 26; ++i) {
    r.findings.push_back(finding(i < 4 ? Severity::high : Severity::medium, "c" + std::to_string(i), "d"));
  }
  // An info finding is neither listed nor counted in "more".
  r.findings.push_back(finding(Severity::info, "i", "d", FindingKind::incomplete_chain));
  SummaryOptions o;
  o.accepted.assign(r.findings.size(), false);
  o.accepted[2] = true;  // accepted findings make room for the next
  const std::string text = summary_text(r, kPaths, o);
  EXPECT_NE(text.find("  high    c3: d\n"), std::string::npos);
  EXPECT_EQ(text.find("  high    c2: d\n"), std::string::npos);
  EXPECT_NE(text.find("  medium  c20: d\n\xE2\x80\xA6 and 5 more in report.html\nreport: "), std::string::npos) << text;
  EXPECT_EQ(text.find("c21"), std::string::npos);
  EXPECT_EQ(text.find(": i"), std::string::npos);  // info findings are counted, never listed
}

TEST(CliSummary, NoCertificatesSaysWhereItLooked) {
  struct Case {
    std::uint64_t files;
    bool stores, probed;
    std::string line;
  } cases[] = {
      {35, false, false, "no certificates found in 35 files\n"},
      {1, false, false, "no certificates found in 1 file\n"},
      {0, true, true, "no certificates found in 0 files or the system stores or the probed hosts\n"},
  };
  for (const Case& c : cases) {
    ScanResult r;
    r.counts.files_looked_at = c.files;
    SummaryOptions o;
    o.stores = c.stores;
    o.probed = c.probed;
    const std::string text = summary_text(r, kPaths, o);
    // rfind(..., 0) == 0 checks that the text starts with this run: the healthy verdict, then the
    // no-certificates line, then the certificate count.
    EXPECT_EQ(text.rfind("All certificates healthy\n" + c.line + "certificates: 0\n", 0), 0u) << text;
  }
  // A certificate found: no such line.
  ScanResult one;
  one.counts.certs = one.counts.ok = 1;
  EXPECT_EQ(summary_text(one, kPaths, {}).find("no certificates"), std::string::npos);
}

TEST(CliSummary, WrittenIgnoreFileIsAmongThePaths) {
  ScanResult r;
  SummaryOptions o;
  o.written_ignore_file = "base.txt";
  o.written_entries = 31;
  o.written_unacceptable = 1;
  const std::string text = summary_text(r, kPaths, o);
  // The written ignore file line comes after the report, csv and json lines, at the very end.
  EXPECT_TRUE(text.ends_with(kPathLines +
                             "ignore file: base.txt (31 findings accepted; 1 finding concerns no certificate and "
                             "cannot be accepted)\n"))
      << text;
}

// Each control character becomes one replacement: newline, carriage return and tab, then escape
// and DEL. Text such as "[2J" after the escape is kept. A C1 character encoded in two bytes is
// replaced while the no-break space is kept, and an invalid byte is replaced.
TEST(CliSummary, PrintableLineNeutralisesControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA4 \xE6\xBC\xA2", "plain \xC3\xA4 \xE6\xBC\xA2"},
      {"a\nb\r\tc",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"
       "c"},
      {"\x1b[2J\x7f", "\xEF\xBF\xBD[2J\xEF\xBF\xBD"},
      {"csi \xC2\x9B"
       "31m nbsp \xC2\xA0",
       "csi \xEF\xBF\xBD"
       "31m nbsp \xC2\xA0"},  // U+009B is C1
      {"bad \xFF", "bad \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brimvale
