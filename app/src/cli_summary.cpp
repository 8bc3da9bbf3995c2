/*
 * Builds the text `brimvale scan` prints on standard output by appending to one string in a fixed
 * order: the verdict, the counts, what was left alone or unreadable, the key files, the finding
 * counts and accepted counts, the finding lines, the superseded lines, the changes and the paths.
 * Each helper in the anonymous namespace appends its own lines to that same string. Findings are
 * matched to SummaryOptions::accepted and accepted_superseded by index, so those vectors run
 * parallel to ScanResult::findings, and an index past a vector's end counts as not accepted.
 * Names, details and locations pass through printable_line before they are added. With quiet,
 * quiet_has_news decides whether anything but finding lines is skipped.
 */
#include "cli_summary.h"

#include <cstdio>
#include <map>

#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/judge/superseded.h"
#include "cli_metrics.h"

namespace brimvale {
namespace {

// "1 file", "2 files"
std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  // Only n == 1 takes the singular: count_of(0, "file", "files") gives "0 files", count_of(1, ...)
  // gives "1 file".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Always all three, in the order high, medium, info, zeros included: by_severity(1, 0, 1) gives "1
// high, 0 medium, 1 info".
std::string by_severity(std::uint64_t high, std::uint64_t medium, std::uint64_t info) {
  return std::to_string(high) + " high, " + std::to_string(medium) + " medium, " + std::to_string(info) + " info";
}

// The three report paths are always printed; the changes and ignore file lines are printed only
// when those options are set. The clause about findings that cannot be accepted goes inside the
// parentheses and only when there are any, for example "(31 findings accepted; 1 finding concerns
// no certificate and cannot be accepted)".
void paths_lines(std::string& out, const ReportPaths& paths, const SummaryOptions& o) {
  out += "report: " + path_display_text(paths.report) + "\n";
  out += "csv: " + path_display_text(paths.csv) + "\n";
  out += "json: " + path_display_text(paths.json) + "\n";
  if (o.changes_file) out += "changes: " + path_display_text(*o.changes_file) + "\n";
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

// The certificate each fingerprint names.
std::map<std::string_view, const CertRecord*> certificates_by_fingerprint(const ScanResult& r) {
  // The keys are views into r.certs and the values point into it, so the map is usable only while
  // r lives and r.certs is unchanged.
  std::map<std::string_view, const CertRecord*> by;
  // emplace keeps the first record when two share a fingerprint.
  for (const CertRecord& c : r.certs) by.emplace(c.fingerprint, &c);
  return by;
}

// The finding lines: each finding not accepted of at least `floor`'s
// urgency (Severity orders high first), at most SUMMARY_FINDINGS_LIMIT, then
// how many more there are. The expiry findings of superseded certificates
// are left out when listed_apart says which they are.
void finding_lines(std::string& out, const ScanResult& r, const SummaryOptions& o, Severity floor,
                   const Successors* listed_apart) {
  const auto by_fingerprint = certificates_by_fingerprint(r);
  std::size_t listed = 0, more = 0;
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    // Severity orders high as the smallest value, so f.severity > floor skips whatever is less
    // urgent than floor; with floor medium, info findings are dropped.
    if (f.severity > floor || (i < o.accepted.size() && o.accepted[i])) continue;
    // These skipped findings are not counted in `more` either, because the superseded lines count
    // them on their own.
    if (listed_apart != nullptr && listed_apart->of_expiry_finding(f) != nullptr) continue;
    // Once the limit is reached, the remaining candidates are only counted: with 25 candidates and
    // a limit of 20, 20 lines are listed and then "and 5 more".
    if (listed == SUMMARY_FINDINGS_LIMIT) {
      ++more;
      continue;
    }
    ++listed;
    const CertRecord* cert = nullptr;
    // A finding without a fingerprint, or whose fingerprint names no certificate in r.certs, keeps
    // cert null, so its line carries no location.
    if (f.fingerprint) {
      if (auto it = by_fingerprint.find(*f.fingerprint); it != by_fingerprint.end()) cert = it->second;
    }
    out += finding_line(f, cert);
  }
  if (more > 0) out += "\xE2\x80\xA6 and " + std::to_string(more) + " more in report.html\n";
}

// "N accepted findings no longer occur in FILE", when some do not.
void unmatched_ignore_line(std::string& out, const SummaryOptions& o) {
  // Prints nothing when there is no ignore file or when every entry matched a finding.
  if (!o.ignore_file || o.ignore_unmatched == 0) return;
  out +=
      std::to_string(o.ignore_unmatched) +
      (o.ignore_unmatched == 1 ? " accepted finding no longer occurs in " : " accepted findings no longer occur in ") +
      path_display_text(*o.ignore_file) + "\n";
}

// "2026-12-13 06:00 UTC"
std::string utc_minute_text(std::int64_t seconds) {
  // In C++, % keeps the sign of the dividend, so a time before the epoch gives a negative
  // remainder. Adding one day fixes it: seconds = -60 gives -60, then 86340, which prints "23:59".
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) in_day += 86400;
  // in_day / 3600 is 0 to 23 and the minutes are 0 to 59, so "HH:MM" and its terminator fit in 6
  // of the 8 bytes.
  char hm[8];
  std::snprintf(hm, sizeof hm, "%02d:%02d", static_cast<int>(in_day / 3600), static_cast<int>(in_day % 3600 / 60));
  return utc_date_text(seconds) + " " + hm + " UTC";
}

// One count line, then one line per change up to SUMMARY_FINDINGS_LIMIT, then how many changes
// were not listed.
void changes_lines(std::string& out, const ScanChanges& ch, std::int64_t scanned_at) {
  const ChangeCounts& n = ch.counts;
  std::string counts;
  // Only non-zero counts are added, separated by ", ": new_certs 2 and gone 1 give "2 new, 1
  // gone", and all zeros leave counts empty, which prints "no changes".
  const auto count = [&](std::uint64_t v, std::string_view what) {
    if (v == 0) return;
    if (!counts.empty()) counts += ", ";
    counts += std::to_string(v) + " " + std::string(what);
  };
  count(n.new_certs, "new");
  count(n.renewed, "renewed");
  count(n.gone, "gone");
  count(n.moved, "moved");
  count(n.findings_raised, n.findings_raised == 1 ? "finding raised" : "findings raised");
  count(n.findings_resolved, n.findings_resolved == 1 ? "finding resolved" : "findings resolved");
  out += "since " + utc_minute_text(ch.previous_scanned_at) + ": " + (counts.empty() ? "no changes" : counts) + "\n";
  // Whether a date is "expired" or "expires" is decided against this scan's time, not the clock
  // when the text is printed.
  const auto expiry = [&](std::int64_t not_after) {
    return std::string(not_after < scanned_at ? "expired " : "expires ") + utc_date_text(not_after);
  };
  // An empty location adds nothing rather than "()".
  const auto at = [](const std::string& location) {
    return location.empty() ? std::string() : " (" + printable_line(location) + ")";
  };
  std::size_t listed = 0;
  for (const Change& c : ch.changes) {
    // Stops listing at the limit; the changes left over are counted after the loop.
    if (listed == SUMMARY_FINDINGS_LIMIT) break;
    ++listed;
    const std::string name = printable_line(c.name);
    switch (c.kind) {
      case ChangeKind::renewed:
        out += "  renewed   " + name + ", " + expiry(c.not_after) + at(c.location) + "; replaces the one that " +
               expiry(c.replaced_not_after) + at(c.replaced_location) + "\n";
        break;
      case ChangeKind::new_cert:
        out += "  new       " + name + ", " + expiry(c.not_after) + at(c.location) + "\n";
        break;
      case ChangeKind::gone:
        out += "  gone      " + name + ", " + expiry(c.not_after) + at(c.location) + "\n";
        break;
      case ChangeKind::moved: {
        out += "  moved     " + name + ":";
        // Each location is printed with a prefix: "+" for one that was added and "-" for one that
        // was removed, each on the same line.
        for (const std::string& l : c.added) out += " +" + printable_line(l);
        for (const std::string& l : c.removed) out += " -" + printable_line(l);
        out += "\n";
        break;
      }
      case ChangeKind::finding_raised:
        out += "  raised    " + std::string(severity_name(c.severity)) + " " + name + ": " + printable_line(c.detail) +
               "\n";
        break;
      case ChangeKind::finding_resolved:
        out += "  resolved  " + std::string(severity_name(c.severity)) + " " + name + ": " + printable_line(c.detail) +
               "\n";
        break;
    }
  }
  if (ch.changes.size() > listed) {
    out += "\xE2\x80\xA6 and " + std::to_string(ch.changes.size() - listed) + " more in changes.json\n";
  }
}

}  // namespace

// Every severity prefix has the same width, so subjects line up. Any severity other than high and
// medium prints as info. Only the certificate's first location is shown, followed by " +N more":
// three locations give "/etc/ssl/shop.pem +2 more".
std::string finding_line(const Finding& f, const CertRecord* cert) {
  std::string out = f.severity == Severity::high     ? "  high    "
                    : f.severity == Severity::medium ? "  medium  "
                                                     : "  info    ";
  out += printable_line(f.subject) + ": " + printable_line(f.detail);
  if (cert != nullptr && !cert->locations.empty()) {
    out += " \xE2\x80\x94 " + printable_line(cert->locations.front());
    if (cert->locations.size() > 1) out += " +" + std::to_string(cert->locations.size() - 1) + " more";
  }
  out += '\n';
  return out;
}

// Without fail_on, there is news when the verdict text differs from the verdict of an all-zero
// Counts, which is the healthy one. With fail_on, there is news when at least one finding that is
// not accepted is at fail_on or more urgent.
bool quiet_has_news(const ScanResult& r, const SummaryOptions& o) {
  if (!o.fail_on) return verdict_for(r.counts).text != verdict_for(Counts{}).text;
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    if (r.findings[i].severity <= *o.fail_on && !(i < o.accepted.size() && o.accepted[i])) return true;
  }
  return false;
}

// Decodes one code point at a time and advances by the step's length. C0 controls (below 0x20),
// DEL and C1 (0x7F to 0x9F) become U+FFFD; everything else is re-encoded unchanged, so a newline
// or an escape sequence inside a subject cannot break or restyle the line.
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

// The order of the appends below is the order of the lines the user sees, and the tests check it.
std::string summary_text(const ScanResult& r, const ReportPaths& paths, const SummaryOptions& o) {
  const Counts& c = r.counts;
  std::string out;
  if (o.quiet) {
    // A cron job mails what it prints: nothing unless there is news.
    if (!quiet_has_news(r, o)) return out;
    // Info findings are listed only when fail_on is info; otherwise the floor is medium. Passing
    // nullptr lists the expiry findings of superseded certificates like any other, since quiet
    // mode has no separate superseded lines.
    finding_lines(out, r, o, o.fail_on == Severity::info ? Severity::info : Severity::medium, nullptr);
    return out;
  }
  out = verdict_for(c).text;
  out += '\n';
  const auto line = [&](std::string_view label, std::uint64_t n) {
    out += label;
    out += std::to_string(n);
    out += '\n';
  };
  // Printed before the counts, so that an empty scan, which gets the healthy verdict, says where
  // it looked.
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
  // Adds a line only for a non-zero count; each phrase starts with its own space and carries its
  // own singular or plural wording.
  const auto left_alone = [&](std::uint64_t n, std::string_view one, std::string_view many) {
    if (n != 0) out += std::to_string(n) + std::string(n == 1 ? one : many) + "\n";
  };
  left_alone(r.left_alone.links, " symbolic link not followed (--follow-links follows it)",
             " symbolic links not followed (--follow-links follows them)");
  left_alone(r.left_alone.dangling_links, " dangling symbolic link (its target does not exist)",
             " dangling symbolic links (their targets do not exist)");
  left_alone(r.left_alone.containers, " keystore or bundle not opened (--all-formats opens it)",
             " keystores or bundles not opened (--all-formats opens them)");
  // The line is printed only when something was unreadable, with a comma only when both files and
  // folders are counted.
  if (const ReadErrors unread = read_errors(r); unread.files + unread.folders > 0) {
    out += "could not read: ";
    if (unread.files > 0) out += count_of(unread.files, "file", "files");
    if (unread.files > 0 && unread.folders > 0) out += ", ";
    if (unread.folders > 0) out += count_of(unread.folders, "folder", "folders");
    out += '\n';
  }
  // Printed whenever --exclude was given, even as "0 files, 0 folders", so that a pattern that
  // matched nothing shows as such.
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

  // Both lambdas treat an index past the vector's end as not accepted, so an empty vector means
  // nothing was accepted.
  const auto accepted = [&](std::size_t i) { return i < o.accepted.size() && o.accepted[i]; };
  const auto by_superseded = [&](std::size_t i) {
    return i < o.accepted_superseded.size() && o.accepted_superseded[i];
  };
  if (o.ignore_file) {
    // The array is indexed by severity as an int, in the same high, medium, info order that
    // by_severity prints. A finding accepted through accept_superseded is left out here, so each
    // acceptance is counted on its own line only.
    std::uint64_t n[3] = {0, 0, 0};
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
      if (accepted(i) && !by_superseded(i)) ++n[static_cast<int>(r.findings[i].severity)];
    }
    out += "accepted by " + path_display_text(*o.ignore_file) + ": " + std::to_string(n[0] + n[1] + n[2]) + " (" +
           by_severity(n[0], n[1], n[2]) + ")\n";
    if (o.accepted_at_every_host) {
      out +=
          "  (an entry \"FINGERPRINT served-certificate-mismatch\" without a host entry accepts that "
          "certificate at every host; add the host entry to accept it at one)\n";
    }
  }
  unmatched_ignore_line(out, o);
  // Built once and used twice: to pick out the superseded expiry findings below and to keep them
  // out of finding_lines.
  const Successors successors(r);
  // Expiry findings about superseded certificates that no ignore file
  // accepted, listed apart.
  std::vector<std::size_t> superseded;
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    // An expiry finding accepted only through --accept-superseded is still listed apart, while one
    // accepted by the ignore file is not.
    if ((!accepted(i) || by_superseded(i)) && successors.of_expiry_finding(r.findings[i]) != nullptr) {
      superseded.push_back(i);
    }
  }
  if (o.accept_superseded) {
    std::uint64_t n[3] = {0, 0, 0};
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
      if (by_superseded(i)) ++n[static_cast<int>(r.findings[i].severity)];
    }
    out += "accepted by --accept-superseded: " + std::to_string(n[0] + n[1] + n[2]) + " (" +
           by_severity(n[0], n[1], n[2]) + ")\n";
  }
  // Floor medium: in the full summary, info findings are counted but never listed.
  finding_lines(out, r, o, Severity::medium, &successors);
  if (!superseded.empty()) {
    out +=
        "superseded: " + std::to_string(superseded.size()) + " (a newer certificate for the same names is in place)\n";
    // Lists at most the limit; the remainder is counted after the loop.
    for (std::size_t k = 0; k < superseded.size() && k < SUMMARY_FINDINGS_LIMIT; ++k) {
      const Finding& f = r.findings[superseded[k]];
      // Each index in `superseded` was chosen because of_expiry_finding found a successor, so each
      // line pairs the old certificate's first location with its successor's name, expiry and
      // location.
      const CertRecord& old = *successors.superseded_by_finding(f);
      const CertRecord& next = *successors.of_expiry_finding(f);
      out += "  " + printable_line(f.subject);
      if (!old.locations.empty()) out += " (" + printable_line(old.locations.front()) + ")";
      out += ": " + printable_line(f.detail) + "; superseded by " + printable_line(display_name(next)) + ", expires " +
             utc_date_text(next.not_after);
      if (!next.locations.empty()) out += " (" + printable_line(next.locations.front()) + ")";
      out += "\n";
    }
    if (superseded.size() > SUMMARY_FINDINGS_LIMIT) {
      out += "\xE2\x80\xA6 and " + std::to_string(superseded.size() - SUMMARY_FINDINGS_LIMIT) + " more superseded\n";
    }
  }
  // The comparison is given this scan's time, so its "expired" and "expires" words agree with the
  // rest of the summary.
  if (o.changes != nullptr) changes_lines(out, *o.changes, r.scanned_at);
  if (o.no_comparison) out += "no comparison: " + printable_line(*o.no_comparison) + "\n";
  // Path lines always come last, so scripts can find them at the end.
  paths_lines(out, paths, o);
  return out;
}

}  // namespace brimvale
