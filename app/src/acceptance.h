// Which findings of a scan this run accepts. Every source of acceptance (an
// ignore file, --accept-superseded) marks findings here, and everything that
// sets accepted findings apart reads only this: the exit status (--fail-on),
// the summary and the metrics. The reports never change.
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
  // Those accepted by --accept-superseded alone (the ignore file did not),
  // which the summary counts on a line of their own.
  std::vector<bool> by_superseded;

  bool operator()(std::size_t finding) const { return finding < accepted.size() && accepted[finding]; }
  // Marks one finding accepted.
  void accept(std::size_t finding, std::size_t findings);
};

// Marks the findings that the ignore file accepts.
void accept_by_baseline(Acceptance& a, const ScanResult& r, const Baseline& b);

// Marks the expiry findings of superseded certificates (judge/superseded.h)
// that nothing accepted yet.
void accept_superseded(Acceptance& a, const ScanResult& r);

}  // namespace brimvale
