#include "baseline.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimvale/judge/findings.h"
#include "cli_summary.h"
#include "request.h"

namespace brimvale {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// 64 hexadecimal digits, or 32 colon-separated pairs; lower case.
std::optional<std::string> parse_fingerprint(std::string_view word) {
  std::string out;
  const bool colons = word.size() == 32 * 3 - 1;
  if (!colons && word.size() != 64) return std::nullopt;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (colons && i % 3 == 2) {
      if (word[i] != ':') return std::nullopt;
      continue;
    }
    if (!is_hex(word[i])) return std::nullopt;
    out += lower_ascii(word[i]);
  }
  return out;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A kind an entry may name after a fingerprint: one about a certificate.
std::optional<FindingKind> acceptable_kind(std::string_view name) {
  std::optional<FindingKind> kind = finding_kind_named(name);
  if (kind && !finding_kind_info(*kind).about_certificate) return std::nullopt;
  return kind;
}

// A kind an entry may name before a host entry alone: one about a host.
std::optional<FindingKind> host_kind(std::string_view name) {
  std::optional<FindingKind> kind = finding_kind_named(name);
  if (kind && !finding_kind_info(*kind).about_host) return std::nullopt;
  return kind;
}

bool is_mismatch(FindingKind k) { return k == FindingKind::served_certificate_mismatch; }

// A host entry as findings name it: trimmed and lower-cased.
std::string host_key(std::string_view word) { return prepare_hostname(word).value_or(std::string()); }

// Whether a finding's host entry reads back as the one word it was written as.
bool writable_host(const std::string& host) {
  if (host.empty() || host != host_key(host) || printable_line(host) != host) return false;
  return host.find_first_of(" \t#") == std::string::npos;
}

// A finding an entry can accept: one about a certificate that names it, or
// one about a host entry.
bool acceptable(const Finding& f) {
  const FindingKindInfo& k = finding_kind_info(f.kind);
  if (k.about_host) return writable_host(f.subject);
  return f.fingerprint && k.about_certificate;
}

constexpr std::string_view kForms =
    "expected FINGERPRINT, FINGERPRINT KIND, FINGERPRINT served-certificate-mismatch HOST or KIND HOST";

}  // namespace

std::string acceptable_kinds_text() {
  std::string out;
  for (const FindingKindInfo& k : kFindingKinds) {
    if (!k.about_certificate) continue;
    if (!out.empty()) out += ", ";
    out += k.name;
  }
  return out;
}

Result<Baseline> parse_baseline(std::string_view text) {
  Baseline b;
  std::set<std::string> whole;
  const std::vector<std::string> lines = split_lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // A fingerprint, a kind and a host entry never hold "#": everything from
    // it on is comment.
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty()) continue;
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (words.size() > 3) {
      return Error{where + std::string(kForms) + ", found " + std::to_string(words.size()) + " words", ""};
    }
    std::optional<std::string> fp = parse_fingerprint(words[0]);
    if (!fp && words.size() == 2) {
      if (const std::optional<FindingKind> kind = host_kind(words[0])) {
        b.hosts.emplace(*kind, host_key(words[1]));
        continue;
      }
    }
    if (!fp) {
      return Error{where + "'" + printable_line(words[0]) +
                       "' is not a SHA-256 fingerprint (64 hexadecimal digits, colons allowed between pairs)",
                   ""};
    }
    if (words.size() == 1) {
      // Every kind, whatever else the file says about this certificate.
      b.accepted[*fp];
      whole.insert(*fp);
      continue;
    }
    const std::optional<FindingKind> kind = acceptable_kind(words[1]);
    if (!kind) {
      return Error{where + "'" + printable_line(words[1]) + "' is not a kind of finding about a certificate (one of " +
                       acceptable_kinds_text() + ")",
                   ""};
    }
    if (words.size() == 3) {
      if (!is_mismatch(*kind)) {
        return Error{where + std::string(kForms) + ", found 3 words (only served-certificate-mismatch names a host)",
                     ""};
      }
      b.served_at.emplace(*fp, host_key(words[2]));
      continue;
    }
    b.accepted[*fp].insert(*kind);
  }
  // A certificate accepted whole: an empty set says so.
  for (const std::string& fp : whole) b.accepted[fp].clear();
  return b;
}

namespace {

// Whether an entry that names the finding's host entry accepts it.
bool accepted_at_its_host(const Baseline& b, const Finding& f) {
  if (!finding_kind_info(f.kind).about_host) return false;
  if (f.fingerprint) return is_mismatch(f.kind) && b.served_at.contains({*f.fingerprint, f.subject});
  return b.hosts.contains({f.kind, f.subject});
}

// Whether an entry for the finding's certificate accepts it, whole or by kind.
bool accepted_by_certificate(const Baseline& b, const Finding& f) {
  if (!f.fingerprint || !finding_kind_info(f.kind).about_certificate) return false;
  auto it = b.accepted.find(*f.fingerprint);
  if (it == b.accepted.end()) return false;
  return it->second.empty() || it->second.contains(f.kind);
}

}  // namespace

bool baseline_accepts(const Baseline& b, const Finding& f) {
  return accepted_at_its_host(b, f) || accepted_by_certificate(b, f);
}

bool accepted_at_every_host(const Baseline& b, const Finding& f) {
  if (!is_mismatch(f.kind) || !f.fingerprint || accepted_at_its_host(b, f)) return false;
  auto it = b.accepted.find(*f.fingerprint);
  return it != b.accepted.end() && it->second.contains(f.kind);
}

std::string render_baseline(const ScanResult& r, std::uint64_t* unacceptable) {
  std::string out =
      "# Accepted findings for brimvale scan --ignore, written by brimvale scan --write-ignore.\n"
      "# One per line: FINGERPRINT KIND accepts that finding about the certificate,\n"
      "# FINGERPRINT alone every finding about it. \"#\" starts a comment.\n";
  std::set<std::string> written;
  std::string without;
  std::uint64_t n_without = 0;
  for (const Finding& f : r.findings) {
    const std::string kind(finding_kind_name(f.kind));
    if (!acceptable(f)) {
      ++n_without;
      without += "#   " + std::string(severity_name(f.severity)) + " " + kind + " " + printable_line(f.subject) + ": " +
                 printable_line(f.detail) + "\n";
      continue;
    }
    std::string entry;
    std::string comment;
    if (!finding_kind_info(f.kind).about_host) {
      entry = *f.fingerprint + " " + kind;
      comment = "  # " + printable_line(f.subject);
    } else if (f.fingerprint) {
      entry = *f.fingerprint + " " + kind + " " + f.subject;
    } else {
      entry = kind + " " + f.subject;
    }
    if (!written.insert(entry).second) continue;
    out += entry + comment + "\n";
  }
  if (n_without > 0) {
    out +=
        "# These findings concern no certificate, so this file cannot accept them\n"
        "# (leave a file or folder out with --exclude; fix the rest):\n" +
        without;
  }
  if (unacceptable != nullptr) *unacceptable = n_without;
  return out;
}

}  // namespace brimvale
