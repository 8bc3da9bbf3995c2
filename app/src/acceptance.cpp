/*
 * Fills an Acceptance from an ignore file and from superseded certificates, resizing its flag
 * vectors to the finding count on the first mark.
 */
#include "acceptance.h"

#include "brimvale/judge/superseded.h"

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

void accept_superseded(Acceptance& a, const ScanResult& r) {
  const Successors successors(r);
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    // Skipping findings already accepted leaves by_superseded with only those the ignore file did
    // not accept, so accept_by_baseline has to run first.
    if (a(i) || successors.of_expiry_finding(r.findings[i]) == nullptr) continue;
    a.accept(i, r.findings.size());
    a.by_superseded.resize(r.findings.size(), false);
    a.by_superseded[i] = true;
  }
}

}  // namespace brimvale
