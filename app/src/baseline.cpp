#include "baseline.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A kind an entry may name: one about a certificate.
std::optional<FindingKind> acceptable_kind(std::string_view name) {
  std::optional<FindingKind> kind = finding_kind_named(name);
  if (kind && !finding_kind_info(*kind).about_certificate) return std::nullopt;
  return kind;
}

// A finding an entry can accept: one about a certificate that names it.
bool acceptable(const Finding& f) { return f.fingerprint && finding_kind_info(f.kind).about_certificate; }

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
    // A fingerprint and a kind never hold "#": everything from it on is comment.
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty()) continue;
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (words.size() > 2) {
      return Error{where + "expected FINGERPRINT or FINGERPRINT KIND, found " + std::to_string(words.size()) + " words",
                   ""};
    }
    std::optional<std::string> fp = parse_fingerprint(words[0]);
    if (!fp) {
      return Error{where + "'" + printable_line(words[0]) +
                       "' is not a SHA-256 fingerprint (64 hexadecimal digits, colons allowed between pairs)",
                   ""};
    }
    std::set<FindingKind>& kinds = b.accepted[*fp];
    if (words.size() == 1) {
      // Every kind, whatever else the file says about this certificate.
      whole.insert(*fp);
      continue;
    }
    const std::optional<FindingKind> kind = acceptable_kind(words[1]);
    if (!kind) {
      return Error{where + "'" + printable_line(words[1]) + "' is not a kind of finding about a certificate (one of " +
                       acceptable_kinds_text() + ")",
                   ""};
    }
    kinds.insert(*kind);
  }
  // A certificate accepted whole: an empty set says so.
  for (const std::string& fp : whole) b.accepted[fp].clear();
  return b;
}

bool baseline_accepts(const Baseline& b, const Finding& f) {
  if (!acceptable(f)) return false;
  auto it = b.accepted.find(*f.fingerprint);
  if (it == b.accepted.end()) return false;
  return it->second.empty() || it->second.contains(f.kind);
}

std::uint64_t baseline_unmatched(const Baseline& b, const ScanResult& r) {
  std::set<std::pair<std::string, FindingKind>> seen;
  std::set<std::string> seen_whole;
  for (const Finding& f : r.findings) {
    if (!acceptable(f)) continue;
    seen.emplace(*f.fingerprint, f.kind);
    seen_whole.insert(*f.fingerprint);
  }
  std::uint64_t n = 0;
  for (const auto& [fp, kinds] : b.accepted) {
    if (kinds.empty()) {
      n += seen_whole.contains(fp) ? 0 : 1;
      continue;
    }
    for (FindingKind k : kinds) n += seen.contains({fp, k}) ? 0 : 1;
  }
  return n;
}

std::string render_baseline(const ScanResult& r, std::uint64_t* unacceptable) {
  std::string out =
      "# Accepted findings for brimvale scan --ignore, written by brimvale scan --write-ignore.\n"
      "# One per line: FINGERPRINT KIND accepts that finding about the certificate,\n"
      "# FINGERPRINT alone every finding about it. \"#\" starts a comment.\n";
  std::set<std::pair<std::string, FindingKind>> written;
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
    if (!written.emplace(*f.fingerprint, f.kind).second) continue;
    out += *f.fingerprint + " " + kind + "  # " + printable_line(f.subject) + "\n";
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
