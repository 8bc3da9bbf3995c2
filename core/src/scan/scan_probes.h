// The scan driver's side of probing the listed hosts (opt-in): running the
// probes beside the file reading, and turning what came back into
// certificates, sources and what the findings rules judge.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brimvale/base/records.h"
#include "brimvale/judge/findings.h"
#include "brimvale/probe/probe.h"
#include "brimvale/scan/scan.h"

namespace brimvale {

struct ProbeHarvest {
  // Every presented certificate that parses, with the location
  // "tls://{host}:{port}", in endpoint order and, within one, as presented.
  std::vector<std::pair<CertRecord, std::string>> certs;
  std::vector<std::string> sources;  // one per endpoint
  std::vector<ProbedHost> hosts;
};

// Starts probing the request's host names on a thread of its own (the work
// mostly waits on the network), or, when no thread can be had, in finish().
class HostProbes {
 public:
  // progress(done, total) as ProbeSettings::progress has it.
  HostProbes(const ScanRequest& request, std::function<void(std::size_t done, std::size_t total)> progress);
  ~HostProbes();
  HostProbes(const HostProbes&) = delete;
  HostProbes& operator=(const HostProbes&) = delete;

  // Waits for the probes and returns what they found.
  ProbeHarvest finish();

 private:
  std::vector<std::string> entries_;
  ProbeSettings settings_;
  std::vector<ProbeOutcome> outcomes_;
  std::thread thread_;
};

}  // namespace brimvale
