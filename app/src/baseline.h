// Ignore files: a baseline of accepted findings for `brimvale scan --ignore`,
// written by `brimvale scan --write-ignore`.
//
// One entry per line:
//   FINGERPRINT        every finding about that certificate
//   FINGERPRINT KIND   that one kind of finding about it
// FINGERPRINT is the certificate's SHA-256: 64 hexadecimal digits, either
// case, optionally in colon-separated pairs (as openssl prints it). KIND is a
// finding kind that concerns a certificate. "#" starts a comment, on a line of
// its own or after an entry; blank lines are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"

namespace brimvale {

struct Baseline {
  // fingerprint (lower case) -> accepted kinds; an empty set accepts every kind
  std::map<std::string, std::set<FindingKind>> accepted;
};

// The names of the kinds an entry may give (those about a certificate), in
// table order, joined by ", ".
std::string acceptable_kinds_text();

// Errors read "line N: ..." for the first line that is not an entry.
Result<Baseline> parse_baseline(std::string_view text);

// Whether the baseline accepts the finding. A finding without a fingerprint
// (a host name, a file, an endpoint), or of a kind not about a certificate,
// is never accepted.
bool baseline_accepts(const Baseline& b, const Finding& f);

// How many entries of the baseline accept none of the scan's findings: a
// "FINGERPRINT KIND" entry with no finding of that kind about that
// certificate, a "FINGERPRINT" entry with no finding about it at all.
std::uint64_t baseline_unmatched(const Baseline& b, const ScanResult& r);

// The ignore file that accepts exactly the findings of the scan: a header,
// one "FINGERPRINT KIND  # subject" line per finding about a certificate (in
// the findings' order, each pair once), then every other finding as a
// comment line, since this format cannot accept it.
// `unacceptable` is set to how many of those there were.
std::string render_baseline(const ScanResult& r, std::uint64_t* unacceptable = nullptr);

}  // namespace brimvale
