// Prometheus text-format metrics of one scan, for the node_exporter textfile
// collector.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "acceptance.h"
#include "brimvale/base/records.h"
#include "brimvale/base/result.h"
#include "brimvale/report/changes.h"

namespace brimvale {

// A label value escaped for the text format: backslash, double quote, line feed.
std::string prometheus_label_escape(std::string_view s);

// Files and folders the scan could not reach: the findings whose reason is
// FindingReason::cannot_read (a file) or cannot_list_folder (a folder).
struct ReadErrors {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};
ReadErrors read_errors(const ScanResult& r);

// Every file or folder that could not be read, opened or parsed as what its
// name or content promised, by reason: unreadable (cannot_read,
// cannot_list_folder), did-not-parse, locked, unsupported.
struct ReadErrorReasons {
  std::uint64_t unreadable = 0;
  std::uint64_t did_not_parse = 0;
  std::uint64_t locked = 0;
  std::uint64_t unsupported = 0;
  std::uint64_t total() const { return unreadable + did_not_parse + locked + unsupported; }
};
ReadErrorReasons read_error_reasons(const ScanResult& r);

// One HELP and TYPE line per family, every family a gauge:
//   x509_cert_not_after, x509_cert_not_before, x509_cert_expired
//       one series per certificate and location, labels filepath,
//       serial_number, subject_CN, issuer_CN, fingerprint
//   brimvale_cert_superseded          the same series, value 1, for each
//       superseded certificate only (judge/superseded.h)
//   x509_read_errors                 read_error_reasons().total()
//   brimvale_read_errors{reason}     unreadable, did-not-parse, locked, unsupported
//   brimvale_findings{severity, kind, accepted}
//       every kind at its own severity, accepted "false" and "true" (zero
//       when none), and any other severity a finding of that kind has
//   brimvale_cert_accepted{fingerprint, kind}
//       1 for each kind of finding about a certificate that is accepted
//   brimvale_cert_trust_anchor{fingerprint}
//       1 for each certificate found only in the system's trust stores
//       (is_trust_anchor)
//   These two are left out, header and all, when they have no sample.
//   brimvale_files_examined
//   brimvale_scan_timestamp_seconds  the scan's reference time
//   brimvale_scan_duration_seconds   scan_duration, in seconds with three decimals
//   brimvale_changes{change}         with a comparison: new, gone, renewed, moved
std::string render_metrics(const ScanResult& r, std::chrono::duration<double> scan_duration,
                           const Acceptance& accepted = {}, const ScanChanges* changes = nullptr);

// Written under a temporary name in the same folder, then renamed over path,
// so the collector never sees a half-written file.
Status write_metrics_file(const std::filesystem::path& path, const ScanResult& r,
                          std::chrono::duration<double> scan_duration, const Acceptance& accepted = {},
                          const ScanChanges* changes = nullptr);

}  // namespace brimvale
