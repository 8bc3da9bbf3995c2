#pragma once

#include <filesystem>
#include <string>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"

namespace brimvale {

struct ReportPaths {
  std::filesystem::path report;  // report.html
  std::filesystem::path csv;     // inventory.csv
  std::filesystem::path json;    // scan.json
};

std::string render_csv_inventory(const ScanResult& r);

// Creates the folder (with parents), then writes scan.json, inventory.csv and
// report.html, replacing them as one set: all three are written in full under
// temporary names first and renamed into place only then, so a failure (a
// full disk) leaves the folder's earlier reports as they were. The error
// message is the system's text + " (os error N)"; `failed`, if given, is set
// to the folder or file that the failure concerns.
// With `changes_json`, changes.json (report/changes.h) is the fourth file of
// the same set, in the same folder.
Result<ReportPaths> write_reports(const std::filesystem::path& folder, const ScanResult& r,
                                  std::filesystem::path* failed = nullptr, const std::string* changes_json = nullptr);

}  // namespace brimvale
