#include "cli_metrics.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/judge/superseded.h"
#include "brimvale/report/atomic_write.h"

namespace brimvale {
namespace {

void gauge_header(std::string& out, const char* name, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

void label(std::string& out, const char* name, std::string_view value, bool first = false) {
  if (!first) out += ',';
  out += name;
  out += "=\"";
  out += prometheus_label_escape(value);
  out += '"';
}

// One series per certificate and location. The fingerprint label keeps two
// different certificates with equal names and serials in one file apart.
// A series without a value (nullopt) is left out.
void cert_series(std::string& out, const char* name, const ScanResult& r,
                 const std::function<std::optional<std::int64_t>(std::size_t index)>& value) {
  for (std::size_t i = 0; i < r.certs.size(); ++i) {
    const CertRecord& c = r.certs[i];
    const std::optional<std::int64_t> v = value(i);
    if (!v) continue;
    for (const std::string& loc : c.locations) {
      out += name;
      out += '{';
      label(out, "filepath", loc, true);
      label(out, "serial_number", c.serial);
      label(out, "subject_CN", c.common_name);
      label(out, "issuer_CN", c.issuer_label);
      label(out, "fingerprint", c.fingerprint);
      out += "} ";
      out += std::to_string(*v);
      out += '\n';
    }
  }
}

}  // namespace

std::string prometheus_label_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

ReadErrors read_errors(const ScanResult& r) {
  ReadErrors n;
  for (const Finding& f : r.findings) {
    // Other findings about a file (too large, not a certificate after all)
    // are about what it holds, not about reaching it.
    if (f.reason == FindingReason::cannot_read) ++n.files;
    if (f.reason == FindingReason::cannot_list_folder) ++n.folders;
  }
  return n;
}

std::uint64_t count_read_errors(const ScanResult& r) {
  const ReadErrors n = read_errors(r);
  return n.files + n.folders;
}

std::string render_metrics(const ScanResult& r, std::chrono::duration<double> scan_duration,
                           const ScanChanges* changes) {
  std::string out;
  gauge_header(out, "x509_cert_not_after", "End of the certificate's validity, in seconds since 1970.");
  cert_series(out, "x509_cert_not_after", r,
              [&](std::size_t i) -> std::optional<std::int64_t> { return r.certs[i].not_after; });
  gauge_header(out, "x509_cert_not_before", "Start of the certificate's validity, in seconds since 1970.");
  cert_series(out, "x509_cert_not_before", r,
              [&](std::size_t i) -> std::optional<std::int64_t> { return r.certs[i].not_before; });
  gauge_header(out, "x509_cert_expired", "1 if the certificate had expired at the time of the scan, else 0.");
  cert_series(out, "x509_cert_expired", r, [&](std::size_t i) -> std::optional<std::int64_t> {
    return static_cast<std::int64_t>(days_left(r.certs[i].not_after, r.scanned_at) < 0 ? 1 : 0);
  });
  gauge_header(out, "brimvale_cert_superseded",
               "1 for a certificate that a newer, unexpired one for the same names in the same scan supersedes.");
  const std::vector<std::size_t> superseded = find_superseded(r.certs, r.scanned_at);
  cert_series(out, "brimvale_cert_superseded", r, [&](std::size_t i) -> std::optional<std::int64_t> {
    if (superseded[i] != kNotSuperseded) return 1;
    return std::nullopt;
  });
  gauge_header(out, "x509_read_errors", "Files and folders that the scan could not read or open.");
  out += "x509_read_errors " + std::to_string(count_read_errors(r)) + "\n";

  gauge_header(out, "brimvale_findings", "Findings of the scan by severity.");
  const std::pair<const char*, std::uint64_t> sev[] = {
      {"high", r.counts.findings_high}, {"medium", r.counts.findings_medium}, {"info", r.counts.findings_info}};
  for (const auto& [name, n] : sev) {
    out += "brimvale_findings{severity=\"";
    out += name;
    out += "\"} ";
    out += std::to_string(n);
    out += '\n';
  }
  if (r.key_files) {
    gauge_header(out, "brimvale_key_files", "Files holding private keys, by what the key checks found.");
    const std::pair<const char*, std::uint64_t> keys[] = {{"matched", r.key_files->matched},
                                                          {"unmatched", r.key_files->unmatched},
                                                          {"encrypted", r.key_files->encrypted},
                                                          {"readable_by_others", r.key_files->readable_by_others}};
    for (const auto& [name, n] : keys) {
      out += "brimvale_key_files{state=\"";
      out += name;
      out += "\"} ";
      out += std::to_string(n);
      out += '\n';
    }
  }
  gauge_header(out, "brimvale_files_examined", "Files examined by the scan.");
  out += "brimvale_files_examined " + std::to_string(r.counts.files_looked_at) + "\n";
  gauge_header(out, "brimvale_scan_timestamp_seconds", "Time of the scan, in seconds since 1970.");
  out += "brimvale_scan_timestamp_seconds " + std::to_string(r.scanned_at) + "\n";
  gauge_header(out, "brimvale_scan_duration_seconds", "How long the scan took, from the walk to the findings.");
  // to_chars: the decimal point never follows the process locale.
  char seconds[32];
  const double d = scan_duration.count() > 0 ? scan_duration.count() : 0.0;
  auto [end, ec] = std::to_chars(seconds, seconds + sizeof seconds, d, std::chars_format::fixed, 3);
  out += "brimvale_scan_duration_seconds ";
  out.append(seconds, ec == std::errc{} ? end : seconds);
  out += '\n';
  if (changes != nullptr) {
    gauge_header(out, "brimvale_changes", "Certificates changed since the previous scan, by kind of change.");
    const std::pair<const char*, std::uint64_t> kinds[] = {{"new", changes->counts.new_certs},
                                                           {"gone", changes->counts.gone},
                                                           {"renewed", changes->counts.renewed},
                                                           {"moved", changes->counts.moved}};
    for (const auto& [name, n] : kinds) {
      out += "brimvale_changes{change=\"";
      out += name;
      out += "\"} ";
      out += std::to_string(n);
      out += '\n';
    }
  }
  return out;
}

Status write_metrics_file(const std::filesystem::path& path, const ScanResult& r,
                          std::chrono::duration<double> scan_duration, const ScanChanges* changes) {
  // The textfile collector may read the file at any moment: never let it see
  // a partly written one.
  if (Status s = write_file_atomically(path, render_metrics(r, scan_duration, changes)); !s) {
    return Error{"cannot write metrics file " + path_display_text(path) + ": " + s.error().message, ""};
  }
  return ok_status();
}

}  // namespace brimvale
