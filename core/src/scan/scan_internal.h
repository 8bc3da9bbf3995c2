// The scan driver's knobs, for the tests: the default scan leaves them alone.
#pragma once

#include <cstddef>

#include "brimvale/scan/scan.h"

namespace brimvale {

struct ScanTuning {
  unsigned workers = 0;    // readers, the scan's own thread included; 0: one per logical processor
  std::size_t window = 0;  // outcomes the merge may fall behind the reading by; 0: the default
};

ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress, const ScanTuning& tuning);

}  // namespace brimvale
