/*
 * Tests the scan-folder rules on real temporary trees. They check which names are listed and in
 * what order, and which earlier folder is the previous scan of a request. They also check which
 * folders keep_newest_scans may delete, and how compare_with_previous picks its earlier scan and
 * decides whether a changes.json is made.
 */
#include "scan_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brimvale/report/reports.h"
#include "temp_tree.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Folder names only, so the expectations read as plain strings.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(ScanHistory, ListsOnlyItsOwnFoldersNewestFirst) {
  TempTree t;
  // Only the first five names parse. The rest fail on an empty number, a leading zero, a suffix of
  // 1, a non-digit or a second dash.
  for (const char* name : {"scan-100", "scan-100-2", "scan-100-10", "scan-99", "scan-1000", "scan-", "scan-0100",
                           "scan-100-1", "scan-100-x", "scan-12a", "other", "scan-5-2-2"}) {
    t.write(std::string("scans/") + name + "/scan.json", "{}");
  }
  // A valid name on a plain file, showing that only directories are listed.
  t.write("scans/scan-7", "a file, not a folder");
  // Numeric order, not text order: scan-100-10 comes before scan-100-2.
  EXPECT_EQ(names(list_scan_folders(t / "scans")),
            (std::vector<std::string>{"scan-1000", "scan-100-10", "scan-100-2", "scan-100", "scan-99"}));
  EXPECT_TRUE(list_scan_folders(t / "missing").empty());
}

TEST(ScanHistory, PreviousScanOfTheSameRequest) {
  TempTree t;
  const auto scan = [&](const std::string& name, const std::string& request) {
    t.write("scans/" + name + "/scan.json", "{}");
    t.write("scans/" + name + "/changes.json", "{\"request\": \"" + request + "\", \"changes\": []}");
  };
  scan("scan-10", "A");
  scan("scan-20", "B");
  scan("scan-30", "A");
  // Its request matches, but without scan.json it cannot be the previous scan.
  t.write("scans/scan-40/changes.json", "{\"request\": \"A\"}");  // no scan.json
  scan("scan-50", "A");                                           // this scan's own folder
  // scan-50 is skipped as the current folder and scan-40 lacks scan.json, so the newest match for
  // A is scan-30.
  const auto previous = previous_scan_folder(t / "scans", "A", t / "scans" / "scan-50");
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->filename(), "scan-30");
  EXPECT_EQ(previous_scan_folder(t / "scans", "B", t / "scans" / "scan-50")->filename(), "scan-20");
  EXPECT_FALSE(previous_scan_folder(t / "scans", "C", t / "scans" / "scan-50"));
}

TEST(ScanHistory, KeepRemovesOnlyFoldersOfReportFiles) {
  TempTree t;
  for (const char* name : {"scan-1", "scan-2", "scan-3", "scan-4", "scan-5"}) {
    for (const char* file : {"report.html", "inventory.csv", "scan.json", "changes.json"}) {
      t.write(std::string("scans/") + name + "/" + file, "x");
    }
  }
  t.write("scans/scan-2/notes.txt", "the user's");  // not only reports: left alone
  t.write("scans/scan-0-x/scan.json", "x");         // not a name Brimvale gives
  t.write("scans/keep-me.txt", "x");
  // scan-5 and scan-4 are the newest two. Of scan-3, scan-2 and scan-1, scan-2 holds notes.txt and
  // is skipped, so 2 are removed.
  Result<std::size_t> removed = keep_newest_scans(t / "scans", 2);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(*removed, 2u);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(t / "scans")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"scan-5", "scan-4", "scan-2", "scan-0-x", "keep-me.txt"}));
}

// Which earlier scan a scan is compared with, and whether its folder gets a
// changes.json: the command line and the window decide alike.
TEST(ScanHistory, ComparesWithTheNamedScanOrTheNewestOfTheRequest) {
  TempTree t;
  ScanRequest a, b;
  a.paths = {t / "a"};
  b.paths = {t / "b"};
  ScanResult earlier;
  earlier.scanned_at = 1000;
  ASSERT_TRUE(write_reports(t / "scans" / "scan-10", earlier, nullptr, nullptr).ok());
  // Records scan-10 as a scan of request a, so only a finds it by search; the cases rely on a and
  // b having different keys.
  t.write("scans/scan-10/changes.json", render_changes_json(ChangesFile{scan_request_key(a), {}, {}, {}}));
  const fs::path own = t / "scans" / "scan-20";
  // The new scan's own folder exists and is empty; the search skips only it.
  fs::create_directories(own);
  struct Case {
    const char* what;
    const ScanRequest* request;
    bool own_folder;
    std::optional<fs::path> since;
    std::optional<fs::path> previous;
    bool compared, written;
  } cases[] = {
      {"the newest of the same request", &a, true, {}, t / "scans" / "scan-10", true, true},
      {"none of another request", &b, true, {}, {}, false, true},
      {"a folder not its own, nothing named", &a, false, {}, {}, false, false},
      {"the one named", &b, false, t / "scans" / "scan-10", t / "scans" / "scan-10", true, true},
      {"named, not there", &a, true, t / "gone", t / "gone", false, true},
  };
  ScanResult now;
  now.scanned_at = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanComparison got = compare_with_previous(*c.request, now, own, c.own_folder, c.since);
    EXPECT_EQ(got.previous, c.previous);
    EXPECT_EQ(got.changes.has_value(), c.compared);
    if (got.changes) {
      EXPECT_EQ(got.changes->previous_scanned_at, 1000);
    }
    // no_comparison is set exactly when an earlier scan was chosen but could not be read, as with
    // the named path that does not exist.
    EXPECT_EQ(!got.no_comparison.empty(), c.previous && !c.compared);
    ASSERT_EQ(got.changes_json.has_value(), c.written);
    if (got.changes_json) {
      EXPECT_NE(got.changes_json->find(scan_request_key(*c.request)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace brimvale
