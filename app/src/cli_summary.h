// What `brimvale scan` prints on standard output when it is not asked for
// --json: the verdict, the counts, the findings that need attention and the
// paths it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/records.h"
#include "brimvale/report/changes.h"
#include "brimvale/report/reports.h"

namespace brimvale {

// High and medium findings listed one per line, at most this many.
constexpr std::size_t SUMMARY_FINDINGS_LIMIT = 20;

struct SummaryOptions {
  bool quiet = false;      // the verdict and the written paths only
  bool stores = false;     // the scan read the system stores
  bool probed = false;     // the scan probed listed hosts
  bool excluding = false;  // --exclude was given: say what it left out, if nothing too
  // Findings accepted by an ignore file, parallel to ScanResult::findings
  // (empty: none); ignore_file names that file.
  std::vector<bool> accepted;
  std::optional<std::filesystem::path> ignore_file;
  // Some finding about a host entry was accepted by an entry that names no
  // host entry (an older file), so at every host.
  bool accepted_at_every_host = false;
  // --accept-superseded: the expiry findings of superseded certificates are
  // accepted (counted on a line of their own).
  bool accept_superseded = false;
  // The comparison with the earlier scan, when there was one; otherwise, when
  // an earlier scan was named or found but could not be read, "PATH: REASON".
  const ScanChanges* changes = nullptr;
  std::optional<std::string> no_comparison;
  std::optional<std::filesystem::path> changes_file;  // changes.json, when written
  // An ignore file written by this run, with its entries and the findings it
  // could not accept.
  std::optional<std::filesystem::path> written_ignore_file;
  std::uint64_t written_entries = 0;
  std::uint64_t written_unacceptable = 0;
};

// The summary, every line ended by LF:
//   the verdict
//   "no certificates found in N files" when there are none
//   the counts by expiry band and "files examined: N"
//   "could not read: N files, M folders" when some could not be read
//   "left out by --exclude: N files, M folders" when patterns were given
//   "findings: H high, M medium, I info"
//   "accepted by FILE: N (H high, M medium, I info)" with an ignore file
//   and, when an entry without a host entry accepted a finding about one,
//   a line that says it accepts it at every host entry
//   "accepted by --accept-superseded: N (...)" with accept_superseded
//   each high and medium finding not accepted and not about a superseded
//   certificate's expiry, "  SEVERITY  SUBJECT: DETAIL", at most
//   SUMMARY_FINDINGS_LIMIT, then "… and N more in report.html"
//   when expiry findings concern superseded certificates (and no ignore file
//   accepted them): "superseded: N (a newer certificate for the same names
//   is in place)", then one line each, "  SUBJECT (LOCATION): DETAIL;
//   superseded by NAME, expires DATE (ITS LOCATION)", at most
//   SUMMARY_FINDINGS_LIMIT, then "… and N more superseded"
//   with a comparison, "since DATE TIME UTC: N new, N renewed, N gone, N moved,
//   N findings raised, N findings resolved" (the counts that are not 0; "no
//   changes" when all are), then one line per change, at most
//   SUMMARY_FINDINGS_LIMIT, then "… and N more in changes.json"; or
//   "no comparison: PATH: REASON"
//   "report: ", "csv: ", "json: " and the paths, "changes: " when written
//   "ignore file: FILE (...)" when one was written
// With quiet, only the verdict and the path lines.
std::string summary_text(const ScanResult& r, const ReportPaths& paths, const SummaryOptions& o);

// Text that holds no control character (C0, DEL, C1 become U+FFFD) and is
// valid UTF-8: safe on one line of a terminal or of a line-based file,
// whatever a certificate's subject or a file name contains.
std::string printable_line(std::string_view text);

}  // namespace brimvale
