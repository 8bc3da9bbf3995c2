// The scan folders that Brimvale makes in the data folder (scans/scan-<seconds>
// and scan-<seconds>-<n>): finding the previous scan of a request, comparing
// with it, and keeping only the newest few. The command line and the window
// do the same with them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"
#include "brimvale/report/changes.h"
#include "brimvale/scan/scan.h"

namespace brimvale {

// The folders below `scans` named as Brimvale names them, newest first (by
// seconds, then by the number after them). Links and files are never listed.
std::vector<std::filesystem::path> list_scan_folders(const std::filesystem::path& scans);

// The newest of those folders, other than `current`, whose changes.json was
// written for the request `request_key` and that holds a scan.json; nothing
// when there is none.
std::optional<std::filesystem::path> previous_scan_folder(const std::filesystem::path& scans,
                                                          const std::string& request_key,
                                                          const std::filesystem::path& current);

// A scan compared with an earlier one, and the changes.json that records it.
struct ScanComparison {
  std::optional<std::filesystem::path> previous;  // the earlier scan named or found
  std::optional<ScanChanges> changes;             // absent: no earlier scan, or it could not be read
  std::string no_comparison;                      // why the earlier scan could not be read
  std::optional<std::string> changes_json;        // changes.json's text, when the folder gets one
};

// Compares `result` with the earlier scan that `since` names (a scan.json or
// a scan folder) or, without it, when `own_folder` says that `folder` is a
// scan folder of its own in the scans folder (its parent), with the newest
// earlier scan there of the same request. A folder of its own always gets a
// changes.json, so that the next scan finds its request there; another
// folder only when `since` names the scan to compare with.
ScanComparison compare_with_previous(const ScanRequest& request, const ScanResult& result,
                                     const std::filesystem::path& folder, bool own_folder,
                                     const std::optional<std::filesystem::path>& since);

// Removes all but the newest `keep` scan folders, and of those only the ones
// that hold nothing but report files (report.html, inventory.csv, scan.json,
// changes.json): their files, then the folder. A folder holding anything
// else is left as it is and still counts as one of the kept. Returns how many
// folders were removed; the error names the first file or folder that could
// not be removed (the rest are still tried).
Result<std::size_t> keep_newest_scans(const std::filesystem::path& scans, std::size_t keep);

}  // namespace brimvale
