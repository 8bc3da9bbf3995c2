// The portable part of probing: entries to endpoints, and running the probes
// a few at a time.

#include "brimvale/probe/probe.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <utility>

#include "base/work_pool.h"

namespace brimvale {
namespace {

// A decimal port from 1 to 65535, or the reason it is not one.
Result<std::uint16_t> parse_port(std::string_view s) {
  // Only one to five ASCII digits get past this check, so stoul never sees a sign, a space or an
  // empty string. "+443" and "" are refused here, quoting the port text exactly as given.
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error{"invalid port: " + std::string(s), ""};
  }
  // With at most five digits, v is at most 99999. For example, "99999" passes the digit check and
  // is then refused on the next line as above 65535.
  unsigned long v = std::stoul(std::string(s));
  if (v == 0 || v > 65535) return Error{"invalid port: " + std::string(s), ""};
  return static_cast<std::uint16_t>(v);
}

// One row per entry scheme: the name written before "://", the protocol it selects, and the port
// used when the entry names none.
struct Scheme {
  std::string_view name;
  ProbeProtocol protocol;
  std::uint16_t port;
};
constexpr Scheme kSchemes[] = {
    {"tls", ProbeProtocol::tls, 443},
    {"smtp", ProbeProtocol::smtp, 25},
    {"submission", ProbeProtocol::submission, 587},
    {"imap", ProbeProtocol::imap, 143},
    {"pop3", ProbeProtocol::pop3, 110},
    {"ftp", ProbeProtocol::ftp, 21},
    {"ldap", ProbeProtocol::ldap, 389},
    {"postgres", ProbeProtocol::postgres, 5432},
};

}  // namespace

// Reverse lookup in kSchemes. A protocol with no row is written as "tls".
std::string_view probe_scheme(ProbeProtocol protocol) {
  for (const Scheme& s : kSchemes) {
    if (s.protocol == protocol) return s.name;
  }
  return "tls";
}

// A protocol with no row in kSchemes gets kProbeDefaultPort.
std::uint16_t probe_default_port(ProbeProtocol protocol) {
  for (const Scheme& s : kSchemes) {
    if (s.protocol == protocol) return s.port;
  }
  return kProbeDefaultPort;
}

std::string probe_location(std::string_view host, std::uint16_t port, ProbeProtocol protocol) {
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string out = std::string(probe_scheme(protocol)) + "://";
  if (v6) out += '[';
  out += host;
  if (v6) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

Result<ProbeTarget> parse_probe_target(std::string_view entry) {
  ProbeTarget t;
  t.entry = std::string(entry);
  if (const std::size_t sep = entry.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = entry.substr(0, sep);
    // "https" is accepted without setting a protocol, so the target keeps the protocol it was
    // built with, as a bare entry does.
    bool known = scheme == "https";  // TLS from the first byte, as a bare entry
    for (const Scheme& s : kSchemes) {
      if (s.name == scheme) {
        t.protocol = s.protocol;
        known = true;
      }
    }
    if (!known) return Error{"unknown protocol: " + std::string(scheme), ""};
    entry.remove_prefix(sep + 3);
    if (entry.ends_with('/')) entry.remove_suffix(1);
  }
  // The scheme's default port is set first; a port written in the entry replaces it below.
  t.port = probe_default_port(t.protocol);
  std::string_view host = entry;
  std::string_view port;
  bool has_port = false;
  // For the bracketed form, anything after ']' must be empty or start with ':'. That is why
  // "[::1]8443" is refused as an invalid address.
  if (entry.starts_with('[')) {
    // [v6] or [v6]:port
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return Error{"invalid address: " + t.entry, ""};
    // close - 1 is the length between the brackets. "[]:443" yields an empty host, which is
    // refused below.
    host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Error{"invalid address: " + t.entry, ""};
      port = rest.substr(1);
      has_port = true;
    }
  } else if (const std::size_t colon = entry.find(':');
             colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon: host:port. More than one: a bare IPv6 address.
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return Error{"no host name in " + t.entry, ""};
  t.host = std::string(host);
  if (has_port) {
    Result<std::uint16_t> p = parse_port(port);
    // parse_port's message is passed on unchanged, e.g. "invalid port: 0".
    if (!p.ok()) return p.error();
    t.port = p.value();
  }
  t.location = probe_location(t.host, t.port, t.protocol);
  return t;
}

std::string probe_timeout_reason(std::chrono::milliseconds timeout) {
  // A negative timeout is written as 0 s.
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  std::string secs = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 pads the remainder to three digits. For 250 ms: "1250", then "250" after
    // substr(1), then "25" once trailing zeros are stripped, giving "0.25 s". For 1500 ms the
    // result is "1.5".
    std::string frac = std::to_string(ms % 1000 + 1000).substr(1);  // three digits
    while (frac.back() == '0') frac.pop_back();
    secs += "." + frac;
  }
  return "timed out after " + secs + " s";
}

std::vector<ProbeOutcome> probe_hosts(const std::vector<std::string>& prepared_entries, const ProbeSettings& settings) {
  // One outcome per distinct endpoint; an entry that does not parse is its
  // own outcome, failed with the reason.
  std::vector<ProbeOutcome> outcomes;
  // to_probe holds indices into outcomes for the entries that parsed and were the first with their
  // location. The parallel results are written back through these indices.
  std::vector<std::size_t> to_probe;
  std::set<std::string, std::less<>> seen;
  for (const std::string& entry : prepared_entries) {
    Result<ProbeTarget> t = parse_probe_target(entry);
    ProbeOutcome o;
    if (!t.ok()) {
      o.target.entry = entry;
      o.target.host = entry;
      // An unparsable entry still gets a location with a scheme prefix. This lets a repeated bad
      // entry collapse like any other, and keeps it reported in the same form as the rest.
      o.target.location = entry.find("://") != std::string::npos ? entry : "tls://" + entry;
      o.chain = t.error();
    } else {
      o.target = std::move(t).value();
      to_probe.push_back(outcomes.size());
    }
    // Duplicates are found by location, not by raw entry text. Later entries for the same endpoint
    // are dropped, and the first entry's outcome stands for them.
    if (!seen.insert(o.target.location).second) {
      if (t.ok()) to_probe.pop_back();
      continue;
    }
    outcomes.push_back(std::move(o));
  }

  std::atomic<std::size_t> done{0};
  // progress is called once with 0 before any probe starts. After that it is called from worker
  // threads, once per finished probe, with a running count taken from the atomic.
  if (settings.progress) settings.progress(0, to_probe.size());
  // The worker count is clamped to 1..1024, so a max_connections of zero still probes one endpoint
  // at a time.
  const std::size_t workers = std::clamp<std::size_t>(settings.max_connections, 1, 1024);
  std::vector<ProbeOutcome> probed = parallel_map<ProbeOutcome>(
      to_probe.size(),
      [&](std::size_t i) {
        ProbeOutcome o;
        // Workers only read targets from outcomes, and nothing writes to outcomes until
        // parallel_map has returned.
        o.target = outcomes[to_probe[i]].target;
        Result<PresentedChain> got = fetch_presented_chain(o.target, settings.timeout);
        if (got.ok()) {
          o.protocol = std::move(got->protocol);
          o.chain = std::move(got->chain);
        } else {
          o.chain = got.error();
        }
        if (settings.progress) settings.progress(done.fetch_add(1) + 1, to_probe.size());
        return o;
      },
      static_cast<unsigned>(workers));
  // Each result goes back into its own slot, so outcomes keep the order of the entries, with
  // failed parses left where they were.
  for (std::size_t i = 0; i < to_probe.size(); ++i) outcomes[to_probe[i]] = std::move(probed[i]);
  return outcomes;
}

}  // namespace brimvale
