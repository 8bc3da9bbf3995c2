// The scan folders that Brimvale makes in the data folder (scans/scan-<seconds>
// and scan-<seconds>-<n>): finding the previous scan of a request, and keeping
// only the newest few.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brimvale/base/result.h"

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

// Removes all but the newest `keep` scan folders, and of those only the ones
// that hold nothing but report files (report.html, inventory.csv, scan.json,
// changes.json): their files, then the folder. A folder holding anything
// else is left as it is and still counts as one of the kept. Returns how many
// folders were removed; the error names the first file or folder that could
// not be removed (the rest are still tried).
Result<std::size_t> keep_newest_scans(const std::filesystem::path& scans, std::size_t keep);

}  // namespace brimvale
