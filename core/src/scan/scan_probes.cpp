#include "scan/scan_probes.h"

#include <optional>
#include <span>
#include <utility>

#include "brimvale/read/summary.h"

namespace brimvale {

HostProbes::HostProbes(const ScanRequest& request, std::function<void(std::size_t, std::size_t)> progress) {
  for (const std::string& h : request.hostnames) {
    if (std::optional<std::string> p = prepare_hostname(h)) entries_.push_back(std::move(*p));
  }
  settings_.timeout = request.probe_timeout;
  settings_.progress = std::move(progress);
  prepare_probes();
  try {
    thread_ = std::thread([this] { outcomes_ = probe_hosts(entries_, settings_); });
  } catch (...) {
    // No thread to be had: probe in finish() instead.
  }
}

HostProbes::~HostProbes() {
  if (thread_.joinable()) thread_.join();
}

// A certificate that does not parse is dropped, as a store certificate would be.
ProbeHarvest HostProbes::finish() {
  if (thread_.joinable()) {
    thread_.join();
  } else {
    outcomes_ = probe_hosts(entries_, settings_);
  }
  ProbeHarvest h;
  for (ProbeOutcome& o : outcomes_) {
    h.sources.push_back(o.target.location);
    ProbedHost p{o.target.entry, o.target.host, std::nullopt, std::nullopt, o.protocol};
    if (!o.chain.ok()) {
      p.unreachable = o.chain.error().message;
    } else {
      bool leaf = true;
      for (const DerBytes& der : o.chain.value()) {
        Result<CertRecord> r = summarize_certificate(std::span<const std::uint8_t>(der));
        if (r.ok()) {
          if (leaf) p.leaf_fingerprint = r->fingerprint;
          h.certs.emplace_back(std::move(r).value(), o.target.location);
        }
        leaf = false;
      }
    }
    h.hosts.push_back(std::move(p));
  }
  outcomes_.clear();
  return h;
}

}  // namespace brimvale
