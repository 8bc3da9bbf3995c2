// What changed between an earlier scan and this one, and changes.json, the
// fourth file of a scan folder that records it.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "brimvale/base/earlier_scan.h"
#include "brimvale/base/json_writer.h"
#include "brimvale/base/records.h"

namespace brimvale {

enum class ChangeKind { renewed, new_cert, gone, moved, finding_raised, finding_resolved };

// "renewed", "new", "gone", "moved", "finding-raised", "finding-resolved"
const char* change_kind_name(ChangeKind k);

struct Change {
  ChangeKind kind = ChangeKind::new_cert;
  // The certificate: for renewed the new one; for a finding the certificate
  // it concerns, if any.
  std::string fingerprint;
  std::string name;            // the certificate's name; a finding's subject
  std::int64_t not_after = 0;  // the certificate's expiry (not for findings)
  std::string location;        // its first location (not for findings)
  // renewed: the certificate of the earlier scan that the new one replaced
  std::string replaced_fingerprint;
  std::int64_t replaced_not_after = 0;
  std::string replaced_location;
  // moved: locations added and removed
  std::vector<std::string> added;
  std::vector<std::string> removed;
  // finding-raised, finding-resolved
  FindingKind finding_kind = FindingKind::expired;
  Severity severity = Severity::info;
  std::string detail;
};

struct ChangeCounts {
  std::uint64_t new_certs = 0;
  std::uint64_t renewed = 0;
  std::uint64_t gone = 0;
  std::uint64_t moved = 0;
  std::uint64_t findings_raised = 0;
  std::uint64_t findings_resolved = 0;
};

struct ScanChanges {
  std::int64_t previous_scanned_at = 0;
  ChangeCounts counts;
  // Renewed, new, gone, moved, findings raised, findings resolved; within
  // each, in this scan's certificate order (the earlier scan's for gone and
  // resolved).
  std::vector<Change> changes;
};

// The changes from `previous` (read back from its scan.json, or held whole)
// to `current`.
// New: a fingerprint not in the earlier scan; gone: one no longer here.
// Renewed: a certificate of the earlier scan, not superseded there, that is
// gone or superseded now, paired with the new certificate that supersedes it
// (judge/superseded.h); such a pair is neither new nor gone. Moved: the same
// certificate with locations added or removed. Findings are matched by kind,
// subject and fingerprint (their detail, such as days left, may change).
ScanChanges compare_scans(const EarlierScan& previous, const ScanResult& current);
ScanChanges compare_scans(const ScanResult& previous, const ScanResult& current);

// What changes.json holds: the request it was made for (so that a later scan
// of the same request finds this folder), and either the comparison with the
// earlier scan or why there was none.
struct ChangesFile {
  std::string request;                  // request_key() of the scan
  std::optional<std::string> previous;  // the earlier scan.json's path, as shown
  std::optional<ScanChanges> changes;   // absent: no comparison
  std::string no_comparison;            // why, when there was none and an earlier scan was named
};

// Pretty JSON, members in this order (the request first, so that a reader
// finds it without reading the rest):
//   {"request": "...", "previous": PATH|null, "previous_scanned_at": N|null,
//    "reason": null|"...", "counts": {...}|null, "changes": [...]}
std::string render_changes_json(const ChangesFile& f);

// The "counts" object and one element of "changes" of changes.json, for
// other writers of the same (the window's scan-done event).
void write_change_counts(JsonWriter& w, const ChangeCounts& n);
void write_change(JsonWriter& w, const Change& c);

// The request of a changes.json, read from its start (the rest is not read);
// empty when the text is not one.
std::string read_changes_request(std::istream& in);

}  // namespace brimvale
