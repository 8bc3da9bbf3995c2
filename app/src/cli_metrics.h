// Prometheus text-format metrics of one scan, for the node_exporter textfile
// collector.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
// files + folders
std::uint64_t count_read_errors(const ScanResult& r);

// One HELP and TYPE line per family, every family a gauge:
//   x509_cert_not_after, x509_cert_not_before, x509_cert_expired
//       one series per certificate and location, labels filepath,
//       serial_number, subject_CN, issuer_CN, fingerprint
//   brimvale_cert_superseded          the same series, value 1, for each
//       superseded certificate only (judge/superseded.h)
//   x509_read_errors                 count_read_errors()
//   brimvale_findings{severity}      high, medium, info
//   brimvale_files_examined
//   brimvale_scan_timestamp_seconds  the scan's reference time
//   brimvale_scan_duration_seconds   scan_duration, in seconds with three decimals
//   brimvale_changes{change}         with a comparison: new, gone, renewed, moved
std::string render_metrics(const ScanResult& r, std::chrono::duration<double> scan_duration,
                           const ScanChanges* changes = nullptr);

// Written under a temporary name in the same folder, then renamed over path,
// so the collector never sees a half-written file.
Status write_metrics_file(const std::filesystem::path& path, const ScanResult& r,
                          std::chrono::duration<double> scan_duration, const ScanChanges* changes = nullptr);

}  // namespace brimvale
