// The words of a finding: how urgent it is, what kind it is, and, where a
// reader of the result needs to tell, the reason behind it. Every kind is one
// entry of kFindingKinds; its name is what scan.json prints, what an ignore
// file names and what the help lists.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brimvale {

enum class Severity { high, medium, info };

const char* severity_name(Severity s);  // "high", "medium", "info"

// A new kind is one value here and its entry in kFindingKinds.
enum class FindingKind {
  expired,
  expiring_30,
  expiring_90,
  sha1_signature,
  weak_key,
  incomplete_chain,
  hostname_not_covered,
  unreachable,
  served_certificate_mismatch,
  obsolete_tls,
  unreadable,
  unsupported_container,
  key_readable_by_others,
  key_mismatch,
  key_without_certificate,
};

struct FindingKindInfo {
  FindingKind kind;
  std::string_view name;
  // What a finding of this kind weighs unless its rule says otherwise.
  Severity severity;
  // Raised about one certificate and carrying its fingerprint (when the
  // certificate could be read): an ignore file may accept it.
  bool about_certificate;
  // Raised about one listed host entry (its subject): an ignore file accepts
  // it for that entry.
  bool about_host;
  // Raised only by the private key checks (check_keys): a scan without them
  // says nothing about it, not even that there is none.
  bool from_key_checks;
};

// In the order of the enum; the kinds about a certificate in the order the
// rules raise them (the order the help and the ignore file's errors list them).
inline constexpr std::array kFindingKinds{
    FindingKindInfo{FindingKind::expired, "expired", Severity::high, true, false, false},
    FindingKindInfo{FindingKind::expiring_30, "expiring-30", Severity::high, true, false, false},
    FindingKindInfo{FindingKind::expiring_90, "expiring-90", Severity::medium, true, false, false},
    FindingKindInfo{FindingKind::sha1_signature, "sha1-signature", Severity::medium, true, false, false},
    FindingKindInfo{FindingKind::weak_key, "weak-key", Severity::medium, true, false, false},
    FindingKindInfo{FindingKind::incomplete_chain, "incomplete-chain", Severity::info, true, false, false},
    FindingKindInfo{FindingKind::hostname_not_covered, "hostname-not-covered", Severity::high, false, true, false},
    FindingKindInfo{FindingKind::unreachable, "unreachable", Severity::medium, false, true, false},
    FindingKindInfo{FindingKind::served_certificate_mismatch, "served-certificate-mismatch", Severity::high, true, true,
                    false},
    FindingKindInfo{FindingKind::obsolete_tls, "obsolete-tls", Severity::medium, false, false, false},
    FindingKindInfo{FindingKind::unreadable, "unreadable", Severity::info, false, false, false},
    FindingKindInfo{FindingKind::unsupported_container, "unsupported-container", Severity::info, false, false, false},
    FindingKindInfo{FindingKind::key_readable_by_others, "key-readable-by-others", Severity::high, false, false, true},
    FindingKindInfo{FindingKind::key_mismatch, "key-mismatch", Severity::high, true, false, true},
    FindingKindInfo{FindingKind::key_without_certificate, "key-without-certificate", Severity::info, false, false,
                    true},
};

constexpr const FindingKindInfo& finding_kind_info(FindingKind k) { return kFindingKinds[static_cast<std::size_t>(k)]; }

constexpr std::string_view finding_kind_name(FindingKind k) { return finding_kind_info(k).name; }

// The kind of that name, exactly as finding_kind_name spells it.
std::optional<FindingKind> finding_kind_named(std::string_view name);

// Why a file or folder gave nothing, where a finding says so: the metrics
// count what the scan could not reach or read as what it promised. Never part
// of the JSON form or a report.
enum class FindingReason {
  none,
  cannot_read,         // a file that could not be opened or read
  cannot_list_folder,  // a folder whose entries could not be listed
  did_not_parse,       // a certificate file, keystore or bundle whose content is malformed
  locked,              // a PFX/PKCS#12 file that no given password opened
  unsupported,         // a file not read as what it is: a keystore left closed, a file too large
};

}  // namespace brimvale
