/*
 * Turns one scan result into Prometheus text-format gauges and writes that text to a file in one
 * atomic step. render_metrics appends the families in a fixed order, and each family is a
 * gauge_header followed by its samples. label builds the escaped label pairs, and cert_series
 * repeats one value callback over every certificate and location. Findings are tallied by kind,
 * severity and acceptance, where the Acceptance callback is asked about each finding by its index
 * in r.findings. The read-error counters sort findings by FindingReason. write_metrics_file
 * renders the whole text first and only then hands it to write_file_atomically.
 */
#include "cli_metrics.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/judge/superseded.h"
#include "brimvale/read/trust_anchor.h"
#include "brimvale/report/atomic_write.h"

namespace brimvale {
namespace {

// Writes a family's HELP and TYPE lines and declares every family a gauge. Call it once per
// family, right before that family's samples, because the collector wants each family's samples
// grouped together under one header.
void gauge_header(std::string& out, const char* name, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

// Appends name="value" with the value escaped. Every label except the first in braces gets a
// leading comma, so the first label must pass first=true. For example, label(out, "kind", "x")
// after another label appends ,kind="x".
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
  // The loop runs by index so the callback's i names r.certs[i]. A certificate with no locations
  // writes no line even when it has a value.
  for (std::size_t i = 0; i < r.certs.size(); ++i) {
    const CertRecord& c = r.certs[i];
    const std::optional<std::int64_t> v = value(i);
    if (!v) continue;
    // Every location repeats the same value and labels, apart from filepath. Two certificates with
    // two locations and one location give three lines.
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

// brimvale_findings: every kind at its own severity, not accepted and
// accepted, so that a rule or a sum always finds its series; a kind raised
// at another severity (a locked PFX) adds its own.
void findings_series(std::string& out, const ScanResult& r, const Acceptance& accepted) {
  // f.kind and f.severity are cast straight into indexes below, so a kind must lie within
  // kFindingKinds and a severity must be one of the three slots.
  constexpr std::size_t kinds = kFindingKinds.size();
  // [kind][severity][accepted]
  std::vector<std::array<std::array<std::uint64_t, 2>, 3>> n(kinds);
  // Marks each (kind, severity) pair that actually occurred, so that only those pairs, plus each
  // kind's own severity, get lines.
  std::vector<std::array<bool, 3>> seen(kinds);
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    const auto k = static_cast<std::size_t>(f.kind);
    const auto s = static_cast<std::size_t>(f.severity);
    // Acceptance is asked with the finding's index, not the finding itself. Accepted findings
    // count in slot 1 and the rest in slot 0.
    ++n[k][s][accepted(i) ? 1 : 0];
    seen[k][s] = true;
  }
  for (std::size_t k = 0; k < kinds; ++k) {
    // A zero for a kind of a check that did not run would claim too much.
    if (kFindingKinds[k].from_key_checks && !r.key_files) continue;
    // A kind's own severity is always written, even at zero, so every kind that is written has at
    // least an accepted="false" line and an accepted="true" line.
    seen[k][static_cast<std::size_t>(kFindingKinds[k].severity)] = true;
    // The order is fixed. A medium kind with one high finding writes high false/true, then medium
    // false/true.
    for (Severity sev : {Severity::high, Severity::medium, Severity::info}) {
      const auto s = static_cast<std::size_t>(sev);
      if (!seen[k][s]) continue;
      for (int a = 0; a < 2; ++a) {
        out += "brimvale_findings{";
        label(out, "severity", severity_name(sev), true);
        label(out, "kind", kFindingKinds[k].name);
        label(out, "accepted", a == 1 ? "true" : "false");
        out += "} " + std::to_string(n[k][s][a]) + "\n";
      }
    }
  }
}

// brimvale_cert_accepted: each accepted kind of finding about a certificate,
// once. No family at all when there is none: the collector wants samples.
void accepted_series(std::string& out, const ScanResult& r, const Acceptance& accepted) {
  // Holds (fingerprint, kind name) pairs already written, so a certificate with several accepted
  // findings of one kind gives a single line.
  std::set<std::pair<std::string_view, std::string_view>> written;
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    if (!accepted(i) || !f.fingerprint) continue;
    // emplace's second member is false when the pair is already in the set, and that duplicate is
    // skipped.
    if (!written.emplace(*f.fingerprint, finding_kind_name(f.kind)).second) continue;
    // The header is written lazily with the first pair, so the family is missing entirely when no
    // accepted finding carries a fingerprint.
    if (written.size() == 1) {
      gauge_header(out, "brimvale_cert_accepted",
                   "1 for each kind of finding about a certificate that is accepted (alert rules leave those out).");
    }
    out += "brimvale_cert_accepted{";
    label(out, "fingerprint", *f.fingerprint, true);
    label(out, "kind", finding_kind_name(f.kind));
    out += "} 1\n";
  }
}

// brimvale_cert_trust_anchor: each trust anchor, when there is one.
void trust_anchor_series(std::string& out, const ScanResult& r) {
  bool any = false;
  for (const CertRecord& c : r.certs) {
    // Whether a certificate counts as a trust anchor is decided by is_trust_anchor against
    // r.system_trust.
    if (!is_trust_anchor(c, r.system_trust)) continue;
    if (!any) {
      gauge_header(out, "brimvale_cert_trust_anchor",
                   "1 for each certificate found only in the system trust stores or trust bundles (a trust anchor).");
      any = true;
    }
    out += "brimvale_cert_trust_anchor{";
    label(out, "fingerprint", c.fingerprint, true);
    out += "} 1\n";
  }
}

}  // namespace

// Only three characters change, each gaining a backslash, and everything else passes through as it
// is. For example, a line feed, quote and backslash in "a\nb\"c\\d" become a\\nb\\\"c\\\\d. The
// input size is reserved as a lower bound.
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
    // Only these two reasons count. A file that was reached but held something bad stays at zero
    // here.
    if (f.reason == FindingReason::cannot_list_folder) ++n.folders;
  }
  return n;
}

// Sorts each finding into one bucket by its reason. cannot_read and cannot_list_folder share
// unreadable, and FindingReason::none adds nothing.
ReadErrorReasons read_error_reasons(const ScanResult& r) {
  ReadErrorReasons n;
  for (const Finding& f : r.findings) {
    switch (f.reason) {
      case FindingReason::none:
        break;
      case FindingReason::cannot_read:
      case FindingReason::cannot_list_folder:
        ++n.unreadable;
        break;
      case FindingReason::did_not_parse:
        ++n.did_not_parse;
        break;
      case FindingReason::locked:
        ++n.locked;
        break;
      case FindingReason::unsupported:
        ++n.unsupported;
        break;
    }
  }
  return n;
}

// The families come out in a fixed order. brimvale_findings and brimvale_read_errors write all
// their lines even at zero. brimvale_cert_accepted and brimvale_cert_trust_anchor are left out
// when they have no samples, brimvale_key_files when r.key_files is empty, and brimvale_changes
// when changes is null.
std::string render_metrics(const ScanResult& r, std::chrono::duration<double> scan_duration, const Acceptance& accepted,
                           const ScanChanges* changes) {
  std::string out;
  gauge_header(out, "x509_cert_not_after", "End of the certificate's validity, in seconds since 1970.");
  cert_series(out, "x509_cert_not_after", r,
              [&](std::size_t i) -> std::optional<std::int64_t> { return r.certs[i].not_after; });
  gauge_header(out, "x509_cert_not_before", "Start of the certificate's validity, in seconds since 1970.");
  cert_series(out, "x509_cert_not_before", r,
              [&](std::size_t i) -> std::optional<std::int64_t> { return r.certs[i].not_before; });
  gauge_header(out, "x509_cert_expired", "1 if the certificate had expired at the time of the scan, else 0.");
  // Expiry goes by days_left below zero. The test shows not_after one hour after scanned_at giving
  // 0, and one second before giving 1.
  cert_series(out, "x509_cert_expired", r, [&](std::size_t i) -> std::optional<std::int64_t> {
    return static_cast<std::int64_t>(days_left(r.certs[i].not_after, r.scanned_at) < 0 ? 1 : 0);
  });
  gauge_header(out, "brimvale_cert_superseded",
               "1 for a certificate that a newer, unexpired one for the same names in the same scan supersedes.");
  // The result is indexed like r.certs and read as superseded[i], with kNotSuperseded marking a
  // certificate that nothing supersedes.
  const std::vector<std::size_t> superseded = find_superseded(r.certs, r.scanned_at);
  cert_series(out, "brimvale_cert_superseded", r, [&](std::size_t i) -> std::optional<std::int64_t> {
    // A certificate that is not superseded returns nullopt and so writes no line, while the header
    // above is still written.
    if (superseded[i] != kNotSuperseded) return 1;
    return std::nullopt;
  });
  const ReadErrorReasons reasons = read_error_reasons(r);
  gauge_header(out, "x509_read_errors",
               "Files and folders that could not be read, opened or parsed as what their name or content promised "
               "(brimvale_read_errors by reason).");
  // This is the total over all reasons, not just the unreachable files and folders that
  // read_errors counts. In the test, one cannot_read and one cannot_list_folder among findings
  // without a reason give 2.
  out += "x509_read_errors " + std::to_string(reasons.total()) + "\n";
  gauge_header(out, "brimvale_read_errors",
               "Files and folders counted in x509_read_errors, by reason: unreadable (could not be opened, read or "
               "listed), did-not-parse (a certificate file, keystore or bundle that is malformed), locked (a "
               "PFX/PKCS#12 file no given password opened), unsupported (a keystore not opened, a file too large).");
  const std::pair<const char*, std::uint64_t> by_reason[] = {{"unreadable", reasons.unreadable},
                                                             {"did-not-parse", reasons.did_not_parse},
                                                             {"locked", reasons.locked},
                                                             {"unsupported", reasons.unsupported}};
  // All four reasons are written every time, so a rule on any of them always finds a series.
  for (const auto& [name, n] : by_reason) {
    out += "brimvale_read_errors{";
    label(out, "reason", name, true);
    out += "} " + std::to_string(n) + "\n";
  }

  gauge_header(out, "brimvale_findings",
               "Findings of the scan by severity and kind; accepted=\"true\" counts those an ignore file or "
               "--accept-superseded accepts.");
  // These three functions each write their own header, so each family stays contiguous.
  findings_series(out, r, accepted);
  accepted_series(out, r, accepted);
  trust_anchor_series(out, r);
  if (r.key_files) {
    gauge_header(out, "brimvale_key_files", "Files holding private keys, by what the key checks found.");
    const std::pair<const char*, std::uint64_t> keys[] = {{"matched", r.key_files->matched},
                                                          {"unmatched", r.key_files->unmatched},
                                                          {"encrypted", r.key_files->encrypted},
                                                          {"readable_by_others", r.key_files->readable_by_others}};
    for (const auto& [name, n] : keys) {
      // The state names are fixed literals that need no escaping, so label() is not used here.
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
  // Zero, negative and NaN counts all become 0.0, because the comparison is false for each.
  const double d = scan_duration.count() > 0 ? scan_duration.count() : 0.0;
  // Fixed notation with three decimals: 1.5 s gives 1.500, 0.0004 s gives 0.000 and 3725 s gives
  // 3725.000.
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

// Builds the text before writing anything. On failure, the returned Error names the path and
// carries the underlying message, with an empty second field.
Status write_metrics_file(const std::filesystem::path& path, const ScanResult& r,
                          std::chrono::duration<double> scan_duration, const Acceptance& accepted,
                          const ScanChanges* changes) {
  // The textfile collector may read the file at any moment: never let it see
  // a partly written one.
  if (Status s = write_file_atomically(path, render_metrics(r, scan_duration, accepted, changes)); !s) {
    return Error{"cannot write metrics file " + path_display_text(path) + ": " + s.error().message, ""};
  }
  return ok_status();
}

}  // namespace brimvale
