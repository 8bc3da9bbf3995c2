#pragma once

#include <filesystem>
#include <string>

#include "brimvale/records.h"
#include "brimvale/result.h"

namespace brimvale {

struct ReportPaths {
  std::filesystem::path report;  // report.html
  std::filesystem::path csv;     // inventory.csv
  std::filesystem::path json;    // scan.json
};

std::string render_csv_inventory(const ScanResult& r);

// Creates the folder (with parents), then writes scan.json, inventory.csv and
// report.html in that order. Error message: the system's text + " (os error N)".
Result<ReportPaths> write_reports(const std::filesystem::path& folder, const ScanResult& r);

}  // namespace brimvale
