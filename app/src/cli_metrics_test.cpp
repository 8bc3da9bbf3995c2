// The metrics text: what counts as a read error, the scan's duration, and the
// shape the textfile collector insists on (one HELP and TYPE per family, the
// family's samples together after them, no series twice).

#include "cli_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace brimvale {
namespace {

using namespace std::chrono_literals;

// Builds an info finding at a fixed path with no fingerprint. The reason defaults to none, so only
// cases that pass a reason should count as read errors.
Finding finding(FindingKind kind, std::string detail, FindingReason reason = FindingReason::none) {
  Finding f{Severity::info, kind, "/srv/certs/x.pem", std::move(detail), std::nullopt};
  f.reason = reason;
  return f;
}

TEST(Metrics, ReadErrorsCountFilesAndFoldersThatCouldNotBeReached) {
  // Each case is checked on its own and then added to one combined result, so the per-case counts
  // and the rendered total must agree.
  const struct {
    Finding f;
    std::uint64_t files, folders;
  } cases[] = {
      {finding(FindingKind::unreadable, "cannot read: Permission denied (os error 13)", FindingReason::cannot_read), 1,
       0},
      {finding(FindingKind::unreadable, "cannot list folder: Permission denied (os error 13)",
               FindingReason::cannot_list_folder),
       0, 1},
      // Reached, but what it holds is the problem.
      {finding(FindingKind::unreadable, "skipped \u2014 larger than 10 MB"), 0, 0},
      {finding(FindingKind::unreadable, "has a certificate extension but did not parse: bad length"), 0, 0},
      {finding(FindingKind::unsupported_container, "PFX could not be opened with the given passwords"), 0, 0},
      // The reason counts, never the wording of the detail.
      {finding(FindingKind::unreadable, "cannot read: looks alike but says nothing"), 0, 0},
  };
  // Gathers every case into one result, so that one reason-count total and one rendered
  // x509_read_errors line can be checked against the summed expectations.
  ScanResult all;
  std::uint64_t expected = 0;
  for (const auto& c : cases) {
    ScanResult one;
    one.findings.push_back(c.f);
    const ReadErrors n = read_errors(one);
    EXPECT_EQ(n.files, c.files) << c.f.detail;
    EXPECT_EQ(n.folders, c.folders) << c.f.detail;
    all.findings.push_back(c.f);
    expected += c.files + c.folders;
  }
  // Only the cannot_read and cannot_list_folder cases add to expected, so it comes to 2.
  EXPECT_EQ(read_error_reasons(all).total(), expected);
  // The leading line feed pins this to the sample line itself rather than to the HELP text that
  // mentions the name.
  EXPECT_NE(render_metrics(all, 0s).find("\nx509_read_errors 2\n"), std::string::npos);
}

// A label value keeps the series on one line whatever the name holds, and a
// certificate is expired only once its last second has passed, not on its
// last day.
TEST(Metrics, CertificateSeriesEscapeLabelsAndCountExpiryBySecond) {
  // Shows all three escapes at once in one string.
  EXPECT_EQ(prometheus_label_escape("a\nb\"c\\d"), "a\\nb\\\"c\\\\d");

  ScanResult r;
  r.scanned_at = 1750000000;
  CertRecord later_today;
  later_today.fingerprint = std::string(64, 'a');
  later_today.common_name = "line\nbreak";
  // Under a day is left, yet the certificate has not expired, so the test expects 0.
  later_today.not_after = r.scanned_at + 3600;  // 0 days left
  later_today.locations = {"/srv/a.pem"};
  CertRecord gone = later_today;
  gone.fingerprint = std::string(64, 'b');
  gone.common_name = "gone";
  // One second past not_after is expired, so the test expects 1.
  gone.not_after = r.scanned_at - 1;
  r.certs = {later_today, gone};
  const std::string text = render_metrics(r, 0s);
  // Empty serial and issuer still appear as empty labels, in the fixed label order.
  const std::string labels = "{filepath=\"/srv/a.pem\",serial_number=\"\",subject_CN=\"";
  EXPECT_NE(text.find("x509_cert_expired" + labels + "line\\nbreak\",issuer_CN=\"\",fingerprint=\"" +
                      std::string(64, 'a') + "\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("x509_cert_expired" + labels + "gone\",issuer_CN=\"\",fingerprint=\"" + std::string(64, 'b') +
                      "\"} 1\n"),
            std::string::npos)
      << text;
}

// Renders an empty result for each case and looks for the whole duration line.
TEST(Metrics, DurationInSecondsWithAFixedDecimalPoint) {
  const struct {
    std::chrono::duration<double> d;
    const char* line;
  } cases[] = {
      {1500ms, "\nbrimvale_scan_duration_seconds 1.500\n"},
      {std::chrono::duration<double>(0.0004), "\nbrimvale_scan_duration_seconds 0.000\n"},
      {3725s, "\nbrimvale_scan_duration_seconds 3725.000\n"},
      // A clock that went backwards never gives a negative duration.
      {-2s, "\nbrimvale_scan_duration_seconds 0.000\n"},
  };
  // Each case renders an empty ScanResult, so only the duration line differs.
  for (const auto& c : cases) {
    const std::string text = render_metrics(ScanResult{}, c.d);
    EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "in:\n" << text;
  }
}

// Parses the rendered text line by line to check that it has one header per family, that each
// family's samples follow their header unbroken, and that no series appears twice.
TEST(Metrics, EveryFamilyHasOneHeaderAndItsSamplesTogether) {
  ScanResult r;
  r.scanned_at = 1700000000;
  CertRecord a;
  a.fingerprint = std::string(64, 'a');
  a.common_name = "shop.example";
  a.issuer = "CN=Shop CA";
  a.serial = "01";
  a.not_after = 1800000000;
  a.locations = {"/etc/ssl/shop.pem", "/srv/backup/shop.pem"};
  // b has the same names and serial as a and shares a's first path. Only the fingerprint label
  // keeps their series apart, otherwise the duplicate-series check would fail.
  CertRecord b = a;  // equal names and serial, another certificate
  b.fingerprint = std::string(64, 'b');
  b.locations = {"/etc/ssl/shop.pem"};
  r.certs = {a, b};
  r.findings.push_back(finding(FindingKind::unreadable, "cannot read: Permission denied (os error 13)"));
  r.key_files = KeyFiles{.matched = 3, .unmatched = 0, .encrypted = 1, .readable_by_others = 2};

  const std::string text = render_metrics(r, 2s);
  for (const char* sample :
       {"brimvale_key_files{state=\"matched\"} 3\n", "brimvale_key_files{state=\"unmatched\"} 0\n",
        "brimvale_key_files{state=\"encrypted\"} 1\n", "brimvale_key_files{state=\"readable_by_others\"} 2\n"}) {
    EXPECT_NE(text.find(sample), std::string::npos) << sample;
  }
  // A default ScanResult has no key_files, so the family and its header are both missing.
  EXPECT_EQ(render_metrics(ScanResult{}, 2s).find("brimvale_key_files"), std::string::npos);
  std::map<std::string, int> help, type;
  std::set<std::string> series, finished;
  std::map<std::string, int> samples;
  std::string current;
  std::istringstream in(text);
  // A header line switches the current family. Any sample line must belong to that family and to
  // no family already finished.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, second, name;
    words >> first >> second >> name;
    if (first == "#") {
      ASSERT_TRUE(second == "HELP" || second == "TYPE") << line;
      (second == "HELP" ? help : type)[name]++;
      if (second == "TYPE") {
        EXPECT_EQ(line, "# TYPE " + name + " gauge");
      }
      // HELP and TYPE share a name, so the family is marked finished only when a header for
      // another name arrives.
      if (name != current && !current.empty()) finished.insert(current);
      current = name;
      continue;
    }
    // The family name runs up to the first brace or space, which covers samples both with and
    // without labels.
    const std::string family = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(family, current) << "sample outside its family: " << line;
    EXPECT_FALSE(finished.count(family)) << "family continued after another: " << line;
    // The series key is the line without its value, cut at the last space. Label values here
    // contain no spaces.
    EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << "series twice: " << line;
    samples[family]++;
  }
  // These families must each have exactly one HELP line and one TYPE line.
  for (const char* name : {"x509_cert_not_after", "x509_cert_not_before", "x509_cert_expired", "x509_read_errors",
                           "brimvale_findings", "brimvale_files_examined", "brimvale_scan_timestamp_seconds",
                           "brimvale_scan_duration_seconds", "brimvale_key_files"}) {
    EXPECT_EQ(help[name], 1) << name;
    EXPECT_EQ(type[name], 1) << name;
  }
  // One series per certificate and location.
  EXPECT_EQ(samples["x509_cert_not_after"], 3);
  // One aggregate sample, and brimvale_key_files should have one sample for each of the four
  // states.
  EXPECT_EQ(samples["x509_read_errors"], 1);
  EXPECT_EQ(samples["brimvale_scan_duration_seconds"], 1);
  EXPECT_EQ(samples["brimvale_key_files"], 4);
}

}  // namespace
}  // namespace brimvale
