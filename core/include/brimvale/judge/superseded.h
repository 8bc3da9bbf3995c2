// Superseded certificates: an older certificate of a scan whose place a newer
// one of the same scan has taken (a renewal kept beside its predecessor, as
// ACME clients keep their archives and kubeadm its pki/expired).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brimvale/base/earlier_scan.h"
#include "brimvale/base/records.h"

namespace brimvale {

inline constexpr std::size_t kNotSuperseded = std::numeric_limits<std::size_t>::max();

// The names a certificate stands for, lower case: its subject alternative
// names (DNS names and IP addresses), or its common name when it has none;
// empty when it has neither.
std::vector<std::string> certificate_names(const CertRecord& c);

// For each certificate X (by index), the certificate Y that supersedes it, or
// kNotSuperseded. Y supersedes X when Y has not expired at scanned_at, expires
// later than X, started no earlier than X, and covers every name of X (a
// wildcard name covers one label, as for host names). Of several such Y, the
// one that expires last (the first of equals). Candidates are found through an
// index of names, so a scan of many certificates is not compared pair by pair.
std::vector<std::size_t> find_superseded(const std::vector<CertRecord>& certs, std::int64_t scanned_at);

// The same over an earlier scan, at its own time.
std::vector<std::size_t> find_superseded(const EarlierScan& earlier);

// The same for a comparison: this scan's certificates (index i <
// current.size()), then those of an earlier scan at `earlier_certs` (index
// current.size() + k is earlier.certs[earlier_certs[k]]). Only this scan's
// may supersede; the earlier ones are only superseded.
std::vector<std::size_t> find_superseded(const std::vector<CertRecord>& current, const EarlierScan& earlier,
                                         std::span<const std::size_t> earlier_certs, std::int64_t scanned_at);

// Whether the kind is one of the expiry findings (expired, expiring-30,
// expiring-90): those a successor in place answers.
bool is_expiry_kind(FindingKind kind);

// The successors of a scan's certificates (find_superseded at the scan's
// time), looked up by index or by the findings about them.
class Successors {
 public:
  explicit Successors(const ScanResult& r);
  // The certificate that supersedes the one at `index`, or nullptr.
  const CertRecord* of_cert(std::size_t index) const;
  // For an expiry finding about a superseded certificate, the certificate
  // that supersedes it; nullptr for any other finding.
  const CertRecord* of_expiry_finding(const Finding& f) const;
  // The superseded certificate an expiry finding is about, or nullptr.
  const CertRecord* superseded_by_finding(const Finding& f) const;
  std::size_t superseded_count() const { return superseded_; }

 private:
  const ScanResult& r_;
  std::vector<std::size_t> superseded_by_;
  std::unordered_map<std::string_view, std::size_t> by_fingerprint_;  // superseded certificates only
  std::size_t superseded_ = 0;
};

// How the summary and the page name a certificate: its common name, else its
// first subject alternative name, else its subject.
std::string display_name(const CertRecord& c);

}  // namespace brimvale
