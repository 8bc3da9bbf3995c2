#include "cli_summary.h"

#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "cli_metrics.h"

namespace brimvale {
namespace {

// "1 file", "2 files"
std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string by_severity(std::uint64_t high, std::uint64_t medium, std::uint64_t info) {
  return std::to_string(high) + " high, " + std::to_string(medium) + " medium, " + std::to_string(info) + " info";
}

void paths_lines(std::string& out, const ReportPaths& paths, const SummaryOptions& o) {
  out += "report: " + path_display_text(paths.report) + "\n";
  out += "csv: " + path_display_text(paths.csv) + "\n";
  out += "json: " + path_display_text(paths.json) + "\n";
  if (o.written_ignore_file) {
    out += "ignore file: " + path_display_text(*o.written_ignore_file) + " (" +
           count_of(o.written_entries, "finding", "findings") + " accepted";
    if (o.written_unacceptable > 0) {
      out += "; " + count_of(o.written_unacceptable, "finding concerns", "findings concern") +
             " no certificate and cannot be accepted";
    }
    out += ")\n";
  }
}

}  // namespace

std::string printable_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);  // U+FFFD for what is not valid
    const bool control = step.cp < 0x20 || (step.cp >= 0x7F && step.cp <= 0x9F);
    append_utf8(out, control ? U'\uFFFD' : step.cp);
    i += step.length;
  }
  return out;
}

std::string summary_text(const ScanResult& r, const ReportPaths& paths, const SummaryOptions& o) {
  const Counts& c = r.counts;
  std::string out = verdict_for(c).text;
  out += '\n';
  if (o.quiet) {
    paths_lines(out, paths, o);
    return out;
  }
  const auto line = [&](std::string_view label, std::uint64_t n) {
    out += label;
    out += std::to_string(n);
    out += '\n';
  };
  if (c.certs == 0) {
    // "All certificates healthy" alone would hide that there were none.
    out += "no certificates found in " + count_of(c.files_looked_at, "file", "files");
    if (o.stores) out += " or the system stores";
    if (o.probed) out += " or the probed hosts";
    out += '\n';
  }
  line("certificates: ", c.certs);
  line("expired: ", c.expired);
  line("expiring within 30 days: ", c.expiring_30);
  line("expiring within 31 to 90 days: ", c.expiring_90);
  line("healthy (91 days or more): ", c.ok);
  line("files examined: ", c.files_looked_at);
  const auto left_alone = [&](std::uint64_t n, std::string_view one, std::string_view many) {
    if (n != 0) out += std::to_string(n) + std::string(n == 1 ? one : many) + "\n";
  };
  left_alone(r.left_alone.links, " symbolic link not followed (--follow-links follows it)",
             " symbolic links not followed (--follow-links follows them)");
  left_alone(r.left_alone.containers, " keystore or bundle not opened (--all-formats opens it)",
             " keystores or bundles not opened (--all-formats opens them)");
  if (const ReadErrors unread = read_errors(r); unread.files + unread.folders > 0) {
    out += "could not read: ";
    if (unread.files > 0) out += count_of(unread.files, "file", "files");
    if (unread.files > 0 && unread.folders > 0) out += ", ";
    if (unread.folders > 0) out += count_of(unread.folders, "folder", "folders");
    out += '\n';
  }
  if (o.excluding) {
    out += "left out by --exclude: " + count_of(r.left_alone.files_excluded, "file", "files") + ", " +
           count_of(r.left_alone.folders_excluded, "folder", "folders") + "\n";
  }
  if (r.key_files) {
    const KeyFiles& k = *r.key_files;
    out += "private key files: " + std::to_string(k.matched) + " matched, " + std::to_string(k.unmatched) +
           " unmatched, " + std::to_string(k.encrypted) + " encrypted\n";
    out += "encrypted keys not checked: " + std::to_string(k.encrypted_keys) + "\n";
    left_alone(k.not_checked_keys, " private key not checked (its public key cannot be worked out here)",
               " private keys not checked (their public keys cannot be worked out here)");
  }
  out += "findings: " + by_severity(c.findings_high, c.findings_medium, c.findings_info) + "\n";

  const auto accepted = [&](std::size_t i) { return i < o.accepted.size() && o.accepted[i]; };
  if (o.ignore_file) {
    std::uint64_t n[3] = {0, 0, 0};
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
      if (accepted(i)) ++n[static_cast<int>(r.findings[i].severity)];
    }
    out += "accepted by " + path_display_text(*o.ignore_file) + ": " + std::to_string(n[0] + n[1] + n[2]) + " (" +
           by_severity(n[0], n[1], n[2]) + ")\n";
  }
  std::size_t listed = 0, more = 0;
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    if (f.severity == Severity::info || accepted(i)) continue;
    if (listed == SUMMARY_FINDINGS_LIMIT) {
      ++more;
      continue;
    }
    ++listed;
    out += f.severity == Severity::high ? "  high    " : "  medium  ";
    out += printable_line(f.subject) + ": " + printable_line(f.detail) + "\n";
  }
  if (more > 0) out += "\xE2\x80\xA6 and " + std::to_string(more) + " more in report.html\n";
  paths_lines(out, paths, o);
  return out;
}

}  // namespace brimvale
