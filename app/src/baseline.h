// Ignore files: a baseline of accepted findings for `brimvale scan --ignore`,
// written by `brimvale scan --write-ignore`.
//
// One entry per line:
//   FINGERPRINT                              every finding about that certificate
//   FINGERPRINT KIND                         that one kind of finding about it
//   FINGERPRINT served-certificate-mismatch HOST
//                                            that certificate served at that host entry
//   KIND HOST                                a finding about that host entry that names
//                                            no certificate (hostname-not-covered,
//                                            unreachable, served-certificate-mismatch)
// FINGERPRINT is the certificate's SHA-256: 64 hexadecimal digits, either
// case, optionally in colon-separated pairs (as openssl prints it). KIND is a
// finding kind that concerns a certificate (or, before HOST alone, a host).
// HOST is the entry as the finding names it, compared lower-cased. An entry
// "FINGERPRINT served-certificate-mismatch" without HOST, as older files have
// it, accepts the certificate served at every host entry. "#" starts a
// comment, on a line of its own or after an entry; blank lines are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"

namespace brimvale {

struct Baseline {
  // fingerprint (lower case) -> accepted kinds; an empty set accepts every kind
  std::map<std::string, std::set<FindingKind>> accepted;
  // (fingerprint, host entry): served-certificate-mismatch at that entry
  std::set<std::pair<std::string, std::string>> served_at;
  // (kind, host entry): a finding about that entry that names no certificate
  std::set<std::pair<FindingKind, std::string>> hosts;
};

// The names of the kinds an entry may give (those about a certificate), in
// table order, joined by ", ".
std::string acceptable_kinds_text();

// Errors read "line N: ..." for the first line that is not an entry.
Result<Baseline> parse_baseline(std::string_view text);

// Whether the baseline accepts the finding. A finding about a file (or any
// other that names neither a certificate nor a host entry) is never accepted.
bool baseline_accepts(const Baseline& b, const Finding& f);

// Whether the finding, about a host entry, is accepted only by an entry that
// names no host ("FINGERPRINT served-certificate-mismatch"), so at every host.
bool accepted_at_every_host(const Baseline& b, const Finding& f);

// The ignore file that accepts exactly the findings of the scan: a header,
// one entry per acceptable finding (in the findings' order, each once):
// "FINGERPRINT KIND  # subject" about a certificate,
// "FINGERPRINT served-certificate-mismatch HOST" and "KIND HOST" about a host
// entry; then every other finding (a file's, or a host entry that cannot be
// written as one word) as a comment line, since this format cannot accept it.
// `unacceptable` is set to how many of those there were.
std::string render_baseline(const ScanResult& r, std::uint64_t* unacceptable = nullptr);

}  // namespace brimvale
