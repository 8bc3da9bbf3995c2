// The records that carry a scan's outcome. Plain values: each owns its texts
// and lists; field order is the JSON order (the last three fields of
// CertRecord and the last two of Finding stay out of JSON).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brimvale/base/finding_kinds.h"
#include "brimvale/base/ip_address.h"

namespace brimvale {

// What identifies a public key across certificates and private keys (see
// public_key_id): a SHA-256 digest, kept as its bytes.
using KeyId = std::array<std::uint8_t, 32>;

struct CertRecord {
  std::string fingerprint;  // SHA-256 of the DER, 64 lower-case hex digits
  std::string subject;
  std::string issuer;
  std::string common_name;
  std::string serial;
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
  std::string sig_alg;
  std::string key_alg;
  std::uint32_t key_bits = 0;
  bool is_ca = false;
  bool self_signed = false;
  std::vector<std::string> sans;
  std::vector<std::string> locations;
  // Only when the scan checked private keys: the files holding this
  // certificate's private key (possibly none), in the order the scan met them.
  std::optional<std::vector<std::string>> key_locations;
  // Not part of the JSON form: the issuer's name where findings and metrics
  // show it, by the rule that gives common_name from the subject.
  std::string issuer_label;
  // Not part of the JSON form either: the IPv6 addresses among the subject
  // alternative names (sans holds only names and IPv4 addresses), for
  // matching host names that are IPv6 addresses.
  std::vector<Ipv6Address> ipv6_sans;
  // Not part of the JSON form either: what identifies the public key (see
  // public_key_id), set only when the scan checks private keys (all zero
  // otherwise).
  KeyId key_id{};

  bool operator==(const CertRecord&) const = default;
};

struct Finding {
  Severity severity = Severity::info;
  FindingKind kind = FindingKind::unreadable;
  std::string subject;
  std::string detail;
  std::optional<std::string> fingerprint;
  // Not part of the JSON form or any report: the specific reason behind
  // detail where the engine knows one (Error::cause), for the command line's
  // --verbose.
  std::string cause{};
  // Not part of the JSON form or any report either: what the finding says
  // about reaching a file or folder, for the metrics.
  FindingReason reason = FindingReason::none;

  bool operator==(const Finding&) const = default;
};

// A finding of the kind's own severity.
inline Finding finding_of(FindingKind kind, std::string subject, std::string detail,
                          std::optional<std::string> fingerprint = std::nullopt) {
  return Finding{finding_kind_info(kind).severity, kind, std::move(subject), std::move(detail), std::move(fingerprint)};
}

struct Counts {
  std::uint64_t certs = 0;
  std::uint64_t expired = 0;
  std::uint64_t expiring_30 = 0;
  std::uint64_t expiring_90 = 0;
  std::uint64_t ok = 0;
  std::uint64_t findings_high = 0;
  std::uint64_t findings_medium = 0;
  std::uint64_t findings_info = 0;
  std::uint64_t sources_scanned = 0;
  std::uint64_t files_looked_at = 0;

  bool operator==(const Counts&) const = default;
};

// What a scan met and left alone: because an opt-in option was off, or
// because the request's exclude patterns left it out. Only the command
// line's summary tells of it; no report holds it.
struct LeftAlone {
  std::uint64_t links = 0;           // symbolic links below the paths, not followed
  std::uint64_t containers = 0;      // keystores and bundles not opened
  std::uint64_t dangling_links = 0;  // followed links whose target does not exist
  // Matched by an exclude pattern: a path given, or met by the walk (what
  // lies inside an excluded folder is never met, so not counted).
  std::uint64_t files_excluded = 0;
  std::uint64_t folders_excluded = 0;

  bool operator==(const LeftAlone&) const = default;
};

// One private key a file holds, as the key checks see it: what identifies
// its public key, never the key itself.
struct KeySeen {
  enum class State {
    checked,      // unencrypted; key_id names its public key
    encrypted,    // locked by a password: not checked
    not_checked,  // unencrypted, but its public key could not be worked out here
  };
  State state = State::checked;
  KeyId key_id{};  // all zero unless checked

  bool operator==(const KeySeen&) const = default;
};

// A file's part in the key checks: the certificates it holds (the first
// one's fingerprint, and the key_id of each in file order) and its private
// keys, with who may read it.
struct KeyFile {
  std::string location;
  std::string first_fingerprint;  // empty when it holds no certificate
  std::vector<KeyId> cert_keys;
  std::vector<KeySeen> keys;
  // Set when users other than the file's owner and group may read it: how,
  // in words ("every user (mode 0644)").
  std::optional<std::string> readable_by_others;

  bool operator==(const KeyFile&) const = default;
};

// The files holding private keys a scan met, when it checked them. A file
// holding an unencrypted key is matched when one of its keys belongs to a
// certificate of the scan and unmatched otherwise; one holding only
// encrypted keys is encrypted. Readable by others is counted besides.
struct KeyFiles {
  std::uint64_t matched = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t encrypted = 0;
  std::uint64_t readable_by_others = 0;
  // Keys, not files: the encrypted ones (never checked), and the unencrypted
  // ones whose public key this build cannot work out.
  std::uint64_t encrypted_keys = 0;
  std::uint64_t not_checked_keys = 0;

  bool operator==(const KeyFiles&) const = default;
};

struct ScanResult {
  std::int64_t scanned_at = 0;
  std::vector<std::string> sources;
  std::vector<CertRecord> certs;
  std::vector<Finding> findings;
  Counts counts;
  LeftAlone left_alone;  // not part of any report
  // Set when the scan checked private keys; for the summary and the metrics,
  // not part of any report.
  std::optional<KeyFiles> key_files;
  // The locations the system stores named as part of the system's trust (its
  // trust bundle, its locally added authorities, a Root store); for the trust
  // anchors of the metrics, not part of any report.
  std::set<std::string, std::less<>> system_trust;

  bool operator==(const ScanResult&) const = default;
};

}  // namespace brimvale
