#include "acceptance.h"

namespace brimvale {

void Acceptance::accept(std::size_t finding, std::size_t findings) {
  if (accepted.size() < findings) accepted.resize(findings, false);
  accepted[finding] = true;
}

void accept_by_baseline(Acceptance& a, const ScanResult& r, const Baseline& b) {
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    if (baseline_accepts(b, r.findings[i])) a.accept(i, r.findings.size());
  }
}

}  // namespace brimvale
