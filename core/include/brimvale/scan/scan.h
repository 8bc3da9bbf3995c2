// The scan driver.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brimvale/base/records.h"
#include "brimvale/walk/path_glob.h"

namespace brimvale {

class RescanCache;

struct ScanRequest {
  std::vector<std::filesystem::path> paths;
  bool stores = false;
  std::vector<std::string> pfx_passwords;
  std::vector<std::string> hostnames;
  // Opt-in: contact every listed host over TLS and take in what it serves.
  bool probe = false;
  std::chrono::milliseconds probe_timeout{5000};  // connect plus handshake, per host
  // Opt-in: folders and files to leave out. A path given, and every folder
  // and file the walk meets below it, is matched in its glob_path_text form;
  // a folder that matches is not entered, a file that matches not read.
  std::vector<PathGlob> exclude;
  // Opt-in: follow symbolic links below the paths (see WalkLinks).
  bool follow_links = false;
  // Opt-in: read Java keystores, PKCS#12 files whatever their name and PKCS#7
  // bundles, recognised by content, and certificates embedded in text.
  bool all_formats = false;
  // Opt-in: recognise private keys, match them to the certificates and
  // judge who may read them.
  bool check_keys = false;
  // Opt-in: once this flag is set, the scan reads no further file, enters no
  // further folder and reads no store, and returns soon with what it has: a
  // partial result, for the caller to throw away. Owned by the caller.
  const std::atomic<bool>* stop = nullptr;
  // Opt-in: the outcomes of an earlier scan, taken for the files that have
  // not changed since, and given this scan's (see RescanCache). Not used when
  // private keys are checked. Owned by the caller, who saves it after a scan
  // that was not stopped.
  RescanCache* cache = nullptr;
};

// How far a scan has come. No count ever goes down, and none runs ahead of
// the one before it (examined <= read <= found).
struct ScanProgress {
  std::uint64_t files_found = 0;     // files the walk has listed so far, told as it goes
  bool walk_done = false;            // every path given has been walked
  std::uint64_t files_read = 0;      // files whose reading has ended, in any order
  std::uint64_t files_examined = 0;  // files merged into the result, in file order
  std::uint64_t hosts_to_probe = 0;  // set once the probes start
  std::uint64_t hosts_probed = 0;
};

// The scan's one progress channel. Files are read while the walk goes on and
// merged in file order while they are read, so the counts move together. The
// callback is called with the counts as they stand every few hundred files
// the walk finds and after each path given is walked (on the scan's own
// thread), once per file merged (files_examined one more each time; on the
// reading thread that merged it) and after each host is probed: never two
// calls at once and none after run_scan returns. It must be quick.
using ProgressFn = std::function<void(const ScanProgress&)>;

ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress = {});

// What a request asks for, as 64 hexadecimal digits: equal for two requests
// of the same paths (made absolute), system stores, host names, exclude
// patterns and options, whatever their order; passwords and the probe
// timeout left out. Two scans of equal keys can be compared.
std::string scan_request_key(const ScanRequest& request);

}  // namespace brimvale
