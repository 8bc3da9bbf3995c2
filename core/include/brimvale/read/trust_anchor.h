// Trust anchors: the certificates a machine trusts because its system trust
// store or its distribution's trust bundle holds them. Their expiry is the
// distribution's to mend (an update of its certificate package), not a
// service's renewal, so the metrics mark them for the alert rules.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "brimvale/base/records.h"

namespace brimvale {

// The trust bundle files of the common distributions (Debian and Ubuntu,
// Fedora and RHEL, SUSE, Alpine), in the order the stores look for one.
std::span<const std::string_view> trust_bundle_files();

// Whether a location (a path as the scan shows it, or a store) is part of the
// system's trust: a store's Root, a trust bundle file, or a file below the
// folders the distributions keep their trusted certificates in
// (/etc/ssl/certs, /usr/share/ca-certificates, /usr/local/share/ca-certificates,
// /etc/pki/ca-trust, /etc/ca-certificates).
bool is_trust_store_location(std::string_view location);

// A certificate authority (or self-signed certificate) found only in such
// locations, or in those the system stores named as the system's trust
// (ScanResult::system_trust).
bool is_trust_anchor(const CertRecord& c, const std::set<std::string, std::less<>>& system_trust = {});

}  // namespace brimvale
