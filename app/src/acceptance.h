// Which findings of a scan this run accepts. Every source of acceptance (an
// ignore file today) marks findings here, and everything that sets accepted
// findings apart reads only this: the exit status (--fail-on), the summary
// and the metrics. The reports never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "baseline.h"
#include "brimvale/base/records.h"

namespace brimvale {

struct Acceptance {
  // Parallel to ScanResult::findings; empty when nothing accepts anything.
  std::vector<bool> accepted;

  bool operator()(std::size_t finding) const { return finding < accepted.size() && accepted[finding]; }
  // Marks one finding accepted.
  void accept(std::size_t finding, std::size_t findings);
};

// Marks the findings that the ignore file accepts.
void accept_by_baseline(Acceptance& a, const ScanResult& r, const Baseline& b);

}  // namespace brimvale
