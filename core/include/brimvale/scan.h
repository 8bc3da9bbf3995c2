// The scan driver.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brimvale/records.h"

namespace brimvale {

struct ScanRequest {
  std::vector<std::filesystem::path> paths;
  bool stores = false;
  std::vector<std::string> pfx_passwords;
  std::vector<std::string> hostnames;
  // Opt-in: contact every listed host over TLS and take in what it serves.
  bool probe = false;
  std::chrono::milliseconds probe_timeout{5000};  // connect plus handshake, per host
};

using ProgressFn = std::function<void(std::uint64_t files_examined)>;

ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress);

// Optional live counters for a caller that shows progress while the scan
// runs (read them from any thread). files_found grows as each source is
// walked, files_read as the workers finish files.
struct ScanObserver {
  std::atomic<std::uint64_t> files_found{0};
  std::atomic<std::uint64_t> files_read{0};
  std::atomic<bool> walk_done{false};
  std::atomic<std::uint64_t> hosts_to_probe{0};  // set once the probes start
  std::atomic<std::uint64_t> hosts_probed{0};
};

// As above; observer may be null.
ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress, ScanObserver* observer);

}  // namespace brimvale
