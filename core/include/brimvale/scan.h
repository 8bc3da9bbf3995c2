// The scan driver.
#pragma once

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

// How far a scan has come. No count ever goes down.
struct ScanProgress {
  std::uint64_t files_found = 0;     // files the walk has listed (after each path given)
  bool walk_done = false;            // every path given has been walked
  std::uint64_t files_read = 0;      // files whose reading has ended, in any order
  std::uint64_t files_examined = 0;  // files merged into the result, in file order
  std::uint64_t hosts_to_probe = 0;  // set once the probes start
  std::uint64_t hosts_probed = 0;
};

// The scan's one progress channel. Called with the counts as they stand after
// each path given is walked, each file's reading ends, each file is merged
// and each host is probed: on the scan's own thread while it walks and
// merges, on the thread that read the file or probed the host otherwise, but
// never two calls at once and none after run_scan returns. It must be quick.
using ProgressFn = std::function<void(const ScanProgress&)>;

ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress = {});

}  // namespace brimvale
