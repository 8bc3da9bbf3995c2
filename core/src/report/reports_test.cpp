/*
 * Checks the report files as whole outputs. Rendered bytes are compared with stored expected files
 * for an awkward result, and CSV quoting, list joins and the formula guard are checked case by
 * case. write_reports is tested for creating the folder, for failing on a folder it cannot create,
 * for stopping at a commit that fails, and, on a small tmpfs, for a full disk leaving the earlier
 * files as they were. Every test works inside its own TempTree.
 */
#include "brimvale/report/reports.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "brimvale/base/os_error.h"
#include "brimvale/report/records_json.h"
#include "brimvale/report/report_html.h"
#include "temp_tree.h"

#ifndef _WIN32
#include <unistd.h>

#include "small_file_system.h"
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempTree;

constexpr std::int64_t kNow = 1750000000;  // 2025-06-15 15:06:40 UTC
constexpr std::int64_t kDay = 86400;
// A separate copy of the header, so that a change to the column list in the renderer shows up
// here.
constexpr std::string_view kHeader =
    "common_name,days_left,not_after,not_before,key,signature,self_signed,is_ca,sans,locations,fingerprint_sha256\r\n";

// A small result with every awkward text the writers must carry: quotes,
// commas, backslashes, markup, an already escaped entity, non-ASCII letters,
// control characters, a finding with and one without fingerprint, and no
// sources at all.
ScanResult awkward_result() {
  // Scan time is fixed at kNow, so the day counts and bands in the expected files do not change.
  ScanResult r;
  r.scanned_at = kNow;

  CertRecord web;
  web.fingerprint = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
  web.subject = "CN=Acme \"Prod\" <Web>, O=Acme\\, Inc.";
  web.issuer = "C=US, O=Nowhere, CN=Missing CA";
  web.common_name = "Acme \"Prod\" <Web>";
  web.serial = "01:A2";
  web.not_before = -86401;  // 1969-12-30
  // 400 days past: expired, so the days cell reads as 400 ago in HTML and -400 in CSV.
  web.not_after = kNow - 400 * kDay;
  web.sig_alg = "SHA1-RSA";
  web.key_alg = "RSA-1024";
  web.key_bits = 1024;
  web.sans = {"www.acme.example", "*.acme.example"};
  // A comma and a quote exercise CSV quoting; the entity text checks that HTML escapes it a second
  // time.
  web.locations = {"C:\\certs\\web.pem", "/srv/tls/web&lt;1&gt;.pem", "/srv/a,b \"c\".pem"};

  CertRecord root;
  root.fingerprint = "aa00000000000000000000000000000000000000000000000000000000000001";
  root.subject = "CN=Z\xC3\xBCrich \xCE\xA9mega Root";
  root.issuer = root.subject;
  root.common_name = "Z\xC3\xBCrich \xCE\xA9mega\tRoot\x01";
  root.serial = "7F";
  root.not_before = kNow - 1000 * kDay;
  root.not_after = 253402300800;  // 10000-01-01
  root.sig_alg = "ECDSA-SHA384";
  root.key_alg = "EC P-384";
  root.key_bits = 384;
  root.is_ca = true;
  root.self_signed = true;
  root.locations = {"/home/u/caf\xC3\xA9/\x1B[31mroot.der"};

  r.certs = {web, root};
  r.findings = {
      Finding{Severity::high, FindingKind::expired, web.common_name, "expired 2024-05-11 (400 days ago)",
              web.fingerprint},
      Finding{Severity::info, FindingKind::unreadable, "C:\\certs\\bad \"one\".pem", "cannot read <file> &lt; \\x",
              std::nullopt},
  };
  // Positional, so the values follow the declaration order of the Counts members.
  r.counts = Counts{2, 1, 0, 0, 1, 1, 0, 1, 0, 7};
  return r;
}

class GoldenFiles : public ::testing::TestWithParam<const char*> {};

// Set BRIMVALE_UPDATE_GOLDEN=1 to rewrite the expected files after a
// deliberate change of a format; review the difference before keeping it.
TEST_P(GoldenFiles, RenderedBytesMatch) {
  // The parameter picks the renderer; any name other than the first two gets the HTML report.
  const std::string name = GetParam();
  const ScanResult r = awkward_result();
  const std::string actual = name == "scan.json"       ? render_json_dump(r)
                             : name == "inventory.csv" ? render_csv_inventory(r)
                                                       : render_html_report(r);
  const fs::path expected_path = fs::path(BRIMVALE_TESTDATA) / "golden" / name;
  // In update mode the file is rewritten first, so the comparison below then passes trivially.
  if (const char* update = std::getenv("BRIMVALE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(expected_path, std::ios::binary) << actual;
  }
  ASSERT_TRUE(fs::exists(expected_path)) << expected_path;
  EXPECT_EQ(actual, read_text(expected_path)) << name;
}

// Test names drop the extension: "inventory.csv" becomes "inventory".
INSTANTIATE_TEST_SUITE_P(Reports, GoldenFiles, ::testing::Values("scan.json", "inventory.csv", "report.html"),
                         [](const auto& info) {
                           std::string s = info.param;
                           return s.substr(0, s.find('.'));
                         });

// An empty result still writes the header line.
TEST(CsvInventory, EmptyScanIsTheHeaderOnly) { EXPECT_EQ(render_csv_inventory(ScanResult{}), kHeader); }

// The empty signature becomes "", the empty SAN list becomes "", and the locations are joined with
// '|' with the inner quote doubled.
TEST(CsvInventory, QuotingAndJoins) {
  ScanResult r;
  r.scanned_at = kNow;
  CertRecord c;
  c.fingerprint = "ff";
  c.common_name = "Say \"hi\", then go";
  c.not_before = kNow - 800 * kDay;
  c.not_after = kNow - 400 * kDay;
  c.key_alg = "EC P-256";
  c.sig_alg = "";
  c.self_signed = true;  // written before is_ca
  c.locations = {"/a", "C:\\b", "/c\"d"};
  r.certs = {c};
  EXPECT_EQ(render_csv_inventory(r), std::string(kHeader) +
                                         "\"Say \"\"hi\"\", then go\",-400,2024-05-11,2023-04-07,\"EC P-256\",\"\","
                                         "true,false,\"\",\"/a|C:\\b|/c\"\"d\",ff\r\n");
}

TEST(CsvInventory, QuotedFieldsNeverStartAFormula) {
  // A value starting with = + - @ tab or carriage return gets one apostrophe
  // inside its quotes; the other values and the unquoted fields stay as they are.
  const struct {
    std::string value;
    std::string field;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"a=b", "\"a=b\""},
      {" =x", "\" =x\""},
      {"'x", "\"'x\""},
      {"\"=x\"", "\"\"\"=x\"\"\""},
      {"", "\"\""},
  };
  // The same value goes into every quoted column, so each one must show the same guarded field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScanResult r;
    r.scanned_at = kNow;
    CertRecord cert;
    cert.fingerprint = "ff";
    cert.not_before = kNow;
    cert.not_after = kNow + 10 * kDay;
    cert.common_name = cert.key_alg = cert.sig_alg = c.value;
    cert.sans = {c.value, "=second"};  // only the start of the joined field counts
    cert.locations = {c.value};
    r.certs = {cert};
    // The expected SAN field drops the closing quote and appends |=second"; for "+1" this gives
    // "'+1|=second".
    const std::string sans = c.field.substr(0, c.field.size() - 1) + "|=second\"";
    EXPECT_EQ(render_csv_inventory(r), std::string(kHeader) + c.field + ",10,2025-06-25,2025-06-15," + c.field + "," +
                                           c.field + ",false,false," + sans + "," + c.field + ",ff\r\n");
  }
  // A list whose first entry is empty does not start with the second one.
  ScanResult r;
  CertRecord cert;
  cert.sans = {"", "=x"};
  r.certs = {cert};
  EXPECT_NE(render_csv_inventory(r).find(",\"|=x\","), std::string::npos);
}

// Lists the file names of one folder level, so stray temporary files would show up.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The stale longer scan.json must be fully replaced, not overwritten only in part.
TEST(WriteReports, CreatesTheFolderAndWritesAllThreeFiles) {
  TempTree t;
  const fs::path folder = t / "a" / "b" / "scan-1";
  t.write("a/b/scan-1/scan.json", "stale content that is longer than nothing at all");
  const ScanResult r = awkward_result();

  const auto paths = write_reports(folder, r);
  ASSERT_TRUE(paths.ok()) << paths.error().message;
  EXPECT_EQ(paths->report, folder / "report.html");
  EXPECT_EQ(paths->csv, folder / "inventory.csv");
  EXPECT_EQ(paths->json, folder / "scan.json");
  EXPECT_EQ(read_text(paths->json), render_json_dump(r));
  EXPECT_EQ(read_text(paths->csv), render_csv_inventory(r));
  EXPECT_EQ(read_text(paths->report), render_html_report(r));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"inventory.csv", "report.html", "scan.json"}));  // no temp files
}

// A plain file in the path makes creating the folder fail with ENOTDIR, and nothing is written
// next to it.
TEST(WriteReports, FolderThatCannotBeCreatedWritesNothing) {
  TempTree t;
  const fs::path file = t.write("plain-file", "x");
  fs::path failed;
  const auto result = write_reports(file / "reports", awkward_result(), &failed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(failed, file / "reports");
  EXPECT_NE(result.error().message.find(" (os error "), std::string::npos);
#ifndef _WIN32
  EXPECT_EQ(result.error().message, os_error_message(ENOTDIR));
#endif
  EXPECT_EQ(names_in(t.root()), std::set<std::string>{"plain-file"});
}

// All three files stage, so JSON and CSV are committed. The commit of the HTML then fails with
// EISDIR because a directory has that name.
TEST(WriteReports, StopsAtTheFirstFileThatCannotBeWritten) {
  TempTree t;
  t.mkdir("out/report.html");  // a folder where the report should go
  fs::path failed;
  const auto result = write_reports(t / "out", awkward_result(), &failed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(failed, t / "out" / "report.html");
  EXPECT_NE(result.error().message.find(" (os error "), std::string::npos);
#ifndef _WIN32
  EXPECT_EQ(result.error().message, os_error_message(EISDIR));
#endif
  EXPECT_EQ(read_text(t / "out" / "scan.json"), render_json_dump(awkward_result()));
  EXPECT_EQ(read_text(t / "out" / "inventory.csv"), render_csv_inventory(awkward_result()));
  EXPECT_TRUE(fs::is_directory(t / "out" / "report.html"));
  EXPECT_EQ(names_in(t / "out"), (std::set<std::string>{"inventory.csv", "report.html", "scan.json"}));
}

#ifndef _WIN32

using testing::SmallFileSystem;

// Rounds up to whole 4096-byte pages; 5000 bytes gives 2 pages.
std::size_t pages(std::size_t bytes) { return (bytes + 4095) / 4096; }

TEST(WriteReports, FullDiskLeavesTheEarlierReportsAsTheyWere) {
  TempTree t;
  // Room for the earlier set and the new scan.json and inventory.csv, not
  // for the new report.html: the failure comes half way through the set.
  ScanResult r = awkward_result();
  // Three hundred more copies of the first certificate push the HTML report past four pages.
  for (int i = 0; i < 300; ++i) {
    CertRecord c = r.certs[0];
    c.fingerprint = std::string(60, 'c') + std::to_string(1000 + i);
    r.certs.push_back(c);
  }
  const std::size_t json = render_json_dump(r).size(), csv = render_csv_inventory(r).size();
  ASSERT_GT(render_html_report(r).size(), 4 * 4096u);
  const fs::path out = t / "out";
  // Three pages for the earlier files, the new JSON and CSV pages, and one spare page. For
  // example, with JSON at 3 pages and CSV at 2, the size is 9 × 4096 = 36864 bytes.
  SmallFileSystem small(out, (3 + pages(json) + pages(csv) + 1) * 4096);
  // Without a mounted small file system the test cannot create a full disk, so it is skipped.
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  for (const char* name : {"scan.json", "inventory.csv", "report.html"}) t.write(fs::path("out") / name, "earlier");

  fs::path failed;
  const auto result = write_reports(out, r, &failed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, os_error_message(ENOSPC));
  EXPECT_EQ(failed, out / "report.html");
  EXPECT_EQ(names_in(out), (std::set<std::string>{"inventory.csv", "report.html", "scan.json"}));  // no temp files
  // Staging the HTML runs out of space before any commit, so every earlier file keeps its old
  // text.
  for (const char* name : {"scan.json", "inventory.csv", "report.html"}) EXPECT_EQ(read_text(out / name), "earlier");
}

#endif  // _WIN32

}  // namespace
}  // namespace brimvale
