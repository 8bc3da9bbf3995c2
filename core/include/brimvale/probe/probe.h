// Contacting hosts over TLS to see which certificates they present. Opt-in:
// nothing else in the engine opens a network connection.
//
// A probe resolves the host (IPv4 and IPv6), connects, and runs one TLS
// handshake (any version from 1.0 to 1.3 the server picks) with the host name
// as SNI, all under one deadline. Whatever chain the server presents is
// accepted unverified; nothing is sent after the handshake. Judging what came
// back (does it cover the name? is the version obsolete?) is the findings
// rules' business.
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
inline constexpr std::size_t kProbeMaxConnections = 64;
inline constexpr std::chrono::milliseconds kProbeDefaultTimeout{5000};

// How a connection gets to its TLS handshake: at once (tls), or after the
// protocol's plain-text step: SMTP's EHLO and STARTTLS (smtp, submission),
// IMAP's STARTTLS, POP3's STLS, FTP's AUTH TLS, LDAP's StartTLS extended
// operation, PostgreSQL's SSLRequest.
enum class ProbeProtocol { tls, smtp, submission, imap, pop3, ftp, ldap, postgres };

// The scheme that names the protocol in entries and locations ("smtp"), and
// its default port; "tls" and 443 for tls.
std::string_view probe_scheme(ProbeProtocol protocol);
std::uint16_t probe_default_port(ProbeProtocol protocol);

// One endpoint to contact, from a prepared host-name entry (trimmed and
// lower-cased): "host" or "host:port", after an optional "scheme://" naming
// the protocol ("smtp://mail.example", "https://shop.example:8443"; https is
// plain TLS); an IPv6 address stands in brackets when a port follows
// ("[::1]:8443"), and a bare one ("::1") is taken whole. One "/" may end it.
struct ProbeTarget {
  std::string entry;  // the entry as given
  std::string host;   // for the lookup, the SNI and the covering rule; no brackets
  std::uint16_t port = kProbeDefaultPort;
  ProbeProtocol protocol = ProbeProtocol::tls;
  std::string location;  // "{scheme}://{host}:{port}", an IPv6 address in brackets
};

// Fails, with a text fit for the user, on an unknown scheme, an empty host or
// a port that is not a decimal number from 1 to 65535.
Result<ProbeTarget> parse_probe_target(std::string_view entry);

// "tls://{host}:{port}" (or "smtp://…" for the protocol's scheme) with an
// IPv6 address in brackets.
std::string probe_location(std::string_view host, std::uint16_t port, ProbeProtocol protocol = ProbeProtocol::tls);

// The reason given when lookup, connect and handshake did not finish in time:
// "timed out after 5 s" (fractions of a second written as such: "0.25 s").
std::string probe_timeout_reason(std::chrono::milliseconds timeout);

using DerBytes = std::vector<std::uint8_t>;

// What a finished handshake gave: the certificates the server presented, in
// the order sent (its own first), and the protocol version spoken.
struct PresentedChain {
  std::vector<DerBytes> chain;
  std::string protocol;  // "TLS 1.0", "TLS 1.1", "TLS 1.2" or "TLS 1.3"
};

// What one probe found: the presented chain, or the reason why there is none:
// "connection refused", "timed out after 5 s", "handshake failed: …", "host
// name not found", the plain-text step's refusal ("STARTTLS refused: 454 TLS
// not available"), or the entry's own fault ("invalid port: …").
struct ProbeOutcome {
  ProbeTarget target;
  Result<std::vector<DerBytes>> chain = Error{"not probed", ""};
  std::string protocol;  // as in PresentedChain, when the chain came back
};

struct ProbeSettings {
  std::chrono::milliseconds timeout = kProbeDefaultTimeout;  // lookup, connect and handshake, per target
  std::size_t max_connections = kProbeMaxConnections;        // probes running at once
  // Called with (0, total) before the first probe, then once per finished
  // endpoint from the probing threads (so it must be thread-safe).
  std::function<void(std::size_t done, std::size_t total)> progress;
};

// Probes every distinct endpoint of the prepared entries (entries naming the
// same "tls://host:port" are probed once, under the first entry), at most
// settings.max_connections at a time. Outcomes in the order of first mention.
// As every probe ends by its deadline, the whole takes at most
// ceil(endpoints / max_connections) timeouts (plus the time to start threads).
std::vector<ProbeOutcome> probe_hosts(const std::vector<std::string>& prepared_entries, const ProbeSettings& settings);

// Readies the platform's network and TLS libraries. The scan calls it on its
// own thread before any worker starts, so that no library set-up races the
// file reading; fetch_presented_chain calls it too.
void prepare_probes();

// The platform half: one name lookup, connect, plain-text step (for a
// STARTTLS protocol) and handshake, bounded by `timeout` from the start of the
// lookup to the end of the handshake. A lookup
// still running at the deadline is left to finish on a thread of its own; the
// probe returns at once.
Result<PresentedChain> fetch_presented_chain(const ProbeTarget& target, std::chrono::milliseconds timeout);

}  // namespace brimvale
