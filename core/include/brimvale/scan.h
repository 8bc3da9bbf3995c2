// The scan driver.
#pragma once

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
};

using ProgressFn = std::function<void(std::uint64_t files_examined)>;

ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress);

}  // namespace brimvale
