// The scan cache of the command line and the window: one file, scan-cache
// in the per-user data folder, read before a scan and replaced after it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "brimvale/base/result.h"
#include "brimvale/scan/rescan_cache.h"
#include "brimvale/scan/scan.h"

namespace brimvale {

// <user_data_dir>/scan-cache, or nothing when there is no data folder.
std::optional<std::filesystem::path> scan_cache_file();

struct OpenedScanCache {
  std::unique_ptr<RescanCache> cache;
  std::filesystem::path file;
};

// The user's cache for a scan of `request`'s kind; nothing when none is kept:
// on Windows, without a data folder, or when the scan checks private keys.
std::optional<OpenedScanCache> open_scan_cache(const ScanRequest& request);

// A scan that takes what it can from the user's cache and replaces the
// cache after it, unless it was stopped; what the window's scans run.
ScanResult run_scan_with_cache(const ScanRequest& request, const ProgressFn& progress);

}  // namespace brimvale
