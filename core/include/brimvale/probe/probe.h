// Contacting hosts over TLS to see which certificates they present. Opt-in:
// nothing else in the engine opens a network connection.
//
// A probe resolves the host (IPv4 and IPv6), connects, and runs one TLS 1.2 or
// 1.3 handshake with the host name as SNI. Whatever chain the server presents
// is accepted unverified; nothing is sent after the handshake. Judging what
// came back (does it cover the name?) is the findings rules' business.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/result.h"

namespace brimvale {

inline constexpr std::uint16_t kProbeDefaultPort = 443;
inline constexpr std::size_t kProbeMaxConnections = 8;
inline constexpr std::chrono::milliseconds kProbeDefaultTimeout{5000};

// One endpoint to contact, from a prepared host-name entry (trimmed and
// lower-cased): "host" or "host:port"; an IPv6 address stands in brackets when
// a port follows ("[::1]:8443"), and a bare one ("::1") is taken whole.
struct ProbeTarget {
  std::string entry;  // the entry as given
  std::string host;   // for the lookup, the SNI and the covering rule; no brackets
  std::uint16_t port = kProbeDefaultPort;
  std::string location;  // "tls://{host}:{port}", an IPv6 address in brackets
};

// Fails, with a text fit for the user, on an empty host or a port that is not
// a decimal number from 1 to 65535.
Result<ProbeTarget> parse_probe_target(std::string_view entry);

// "tls://{host}:{port}" with an IPv6 address in brackets.
std::string probe_location(std::string_view host, std::uint16_t port);

// The reason given when connect plus handshake did not finish in time:
// "timed out after 5 s" (fractions of a second written as such: "0.25 s").
std::string probe_timeout_reason(std::chrono::milliseconds timeout);

using DerBytes = std::vector<std::uint8_t>;

// What one probe found: the certificates the server presented, in the order
// sent (its own first), or the reason why there are none: "connection
// refused", "timed out after 5 s", "handshake failed: …", "host name not
// found", or the entry's own fault ("invalid port: …").
struct ProbeOutcome {
  ProbeTarget target;
  Result<std::vector<DerBytes>> chain = Error{"not probed", ""};
};

struct ProbeSettings {
  std::chrono::milliseconds timeout = kProbeDefaultTimeout;  // connect plus handshake, per target
  std::size_t max_connections = kProbeMaxConnections;        // probes running at once
  // Called with (0, total) before the first probe, then once per finished
  // endpoint from the probing threads (so it must be thread-safe).
  std::function<void(std::size_t done, std::size_t total)> progress;
};

// Probes every distinct endpoint of the prepared entries (entries naming the
// same "tls://host:port" are probed once, under the first entry), at most
// settings.max_connections at a time. Outcomes in the order of first mention.
std::vector<ProbeOutcome> probe_hosts(const std::vector<std::string>& prepared_entries, const ProbeSettings& settings);

// Readies the platform's network and TLS libraries. The scan calls it on its
// own thread before any worker starts, so that no library set-up races the
// file reading; fetch_presented_chain calls it too.
void prepare_probes();

// The platform half: one connect and handshake, bounded by `timeout` from the
// first connection attempt to the end of the handshake. Name lookup runs
// before, under the system resolver's own limits.
Result<std::vector<DerBytes>> fetch_presented_chain(const ProbeTarget& target, std::chrono::milliseconds timeout);

}  // namespace brimvale
