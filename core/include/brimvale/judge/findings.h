// The findings rules and the tallies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/records.h"

namespace brimvale {

struct FindingsOutcome {
  std::vector<Finding> findings;
  Counts counts;  // all but sources_scanned and files_looked_at
};

// What a scan run with probing learnt of one listed endpoint.
struct ProbedHost {
  std::string entry;                       // the prepared entry (host, or host:port): the findings' subject
  std::string host;                        // the name the served certificate must cover
  std::optional<std::string> unreachable;  // why no chain came back, when none did
  // The served leaf's fingerprint; absent when none came back or the leaf
  // could not be read.
  std::optional<std::string> leaf_fingerprint;
  // The protocol version the handshake settled on ("TLS 1.2"); empty when
  // there was none.
  std::string protocol{};
};

// probes: set (possibly empty) when the scan probed the listed hosts. Then
// the host-name rule compares the host part of a "host:port" entry, and each
// probed endpoint raises "unreachable", "served-certificate-mismatch" and
// "obsolete-tls" when it earns them, after the host-name findings and before
// sorting. key_findings (from check_private_keys) join the rules' findings before
// sorting.
FindingsOutcome compute_findings(const std::vector<CertRecord>& certs, const std::vector<std::string>& hostnames,
                                 std::int64_t scanned_at, std::vector<Finding> container_findings,
                                 const std::optional<std::vector<ProbedHost>>& probes = std::nullopt,
                                 std::vector<Finding> key_findings = {});

// A host-name entry as the rules compare it: trimmed of Unicode white space
// and lower-cased; nothing for an entry that is then empty or starts with "#".
std::optional<std::string> prepare_hostname(std::string_view entry);

bool covers_host(std::string_view san_lower, std::string_view host);

// Whether the certificate names the host: a name among its sans by
// covers_host, or, for a host that is an IPv6 address (bare or in brackets),
// the same address among its IPv6 addresses, compared as addresses.
bool cert_covers(const CertRecord& c, std::string_view host);

}  // namespace brimvale
