/*
 * Compiles path patterns into lists of lowercase-or-exact components and matches "/"-separated
 * absolute path texts against them. compile turns backslashes into slashes where the platform uses
 * them, resolves "." and ".." by name, and prefixes unanchored patterns with "**" so they match a
 * path's last components. matches then walks pattern parts against path components, with "**"
 * spanning any run of components and component_matches handling `*` and `?` inside one name.
 * glob_path_text gives paths and the current folder the same absolute, normalised, slash-separated
 * form that the patterns expect.
 */
#include "brimvale/walk/path_glob.h"

#include <system_error>
#include <utility>

#include "brimvale/base/text.h"

namespace brimvale {
namespace {

// Only where the native separator is a backslash is `\` read as a separator; elsewhere it stays an
// ordinary character of a name.
constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';

// Folds only ASCII letters, so the bytes of multi-byte UTF-8 characters are never changed and
// non-ASCII names compare exactly even when case is ignored.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = fold(c);
  return out;
}

// Empty components are dropped, so "//a///b/" gives ["a", "b"] and a lone "/" gives none.
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t slash = s.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? s.size() : slash;
    if (end > i) out.push_back(s.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Bytes of the character at s[i] (of an invalid subpart, at least 1).
std::size_t char_length(std::string_view s, std::size_t i) { return decode_utf8(s, i).length; }

// One component against one pattern component: `*` and `?`. Greedy, going
// back only to the last `*`.
bool component_matches(std::string_view pat, std::string_view name) {
  // `star` is the pattern index of the last `*` seen and `star_n` is the name position that `*`
  // currently absorbs up to.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pat.size() && pat[p] == '?') {
      ++p;
      n += char_length(name, n);
    } else if (p < pat.size() && pat[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // On a mismatch the last `*` takes one more whole character, never part of a UTF-8 sequence,
      // and matching restarts just after it.
      star_n += char_length(name, star_n);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

Result<PathGlob> PathGlob::compile(std::string_view pattern, const std::filesystem::path& current_folder,
                                   bool ignore_case) {
  PathGlob g;
  g.text_ = std::string(pattern);
  g.ignore_case_ = ignore_case;
  std::string s(pattern);
  if (kBackslashSeparates) {
    for (char& c : s) {
      if (c == '\\') c = '/';
    }
  }
  // A pattern made only of slashes, or empty, has no component to match.
  if (s.find_first_not_of('/') == std::string::npos) return Error{"empty pattern", ""};
  g.folders_only_ = s.ends_with('/');
  const bool from_here = s == "." || s == ".." || s.starts_with("./") || s.starts_with("../");
  // With current folder /work/here, "./backup" becomes "/work/here/./backup", which is anchored;
  // the "." is skipped below.
  if (from_here) s = glob_path_text(current_folder) + "/" + s;
  // A drive, given or from the current folder, is the root: ".." stops there.
  const bool drive = kBackslashSeparates && s.size() >= 2 && s[1] == ':' && fold(s[0]) >= 'a' && fold(s[0]) <= 'z';
  g.anchored_ = from_here || drive || s.starts_with('/');

  std::vector<std::string> parts;
  for (std::string_view c : components(s)) {
    if (c == ".") continue;
    if (c == ".." && g.anchored_) {
      // Resolved by name, as the paths are; never above the root.
      if (!parts.empty() && !(drive && parts.size() == 1)) parts.pop_back();
      continue;
    }
    // Consecutive "**" parts match the same runs as one, so only the first is kept.
    if (c == "**" && !parts.empty() && parts.back() == "**") continue;
    parts.emplace_back(ignore_case ? folded(c) : std::string(c));
  }
  // Unanchored, "pki/expired" becomes ["**", "pki", "expired"] and therefore matches only the
  // path's last components.
  if (!g.anchored_ && parts.front() != "**") parts.insert(parts.begin(), "**");
  g.parts_ = std::move(parts);
  return g;
}

bool PathGlob::matches(std::string_view path, bool is_folder) const {
  if (folders_only_ && !is_folder) return false;
  std::string lowered;
  // The parts were folded at compile time, so the path is folded the same way before comparing.
  if (ignore_case_) {
    lowered = folded(path);
    path = lowered;
  }
  const std::vector<std::string_view> names = components(path);
  // Each pattern part but "**" matches exactly one component; "**" any run of
  // them. Greedy, going back only to the last "**" (as for `*` in a name).
  std::size_t p = 0, n = 0;
  std::size_t star = std::string::npos, star_n = 0;
  while (n < names.size()) {
    if (p < parts_.size() && parts_[p] == "**") {
      star = p++;
      star_n = n;
    } else if (p < parts_.size() && component_matches(parts_[p], names[n])) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      // After a failure, the last "**" absorbs one more component. For ["**", "old"] against
      // "/srv/a/old", the start moves through "srv" and "a" until "old" lines up with "old".
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < parts_.size() && parts_[p] == "**") ++p;
  return p == parts_.size();
}

std::string glob_path_text(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  // If the absolute path cannot be built, the path as given is normalised instead.
  if (ec) abs = p;
  abs = abs.lexically_normal();
  std::string out = kBackslashSeparates ? path_display_text(abs) : std::string(abs.string());
  if (kBackslashSeparates) {
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
  }
  // Trailing slashes are stripped, but the root "/" and a drive root such as "C:/" keep theirs.
  while (out.size() > 1 && out.ends_with('/') && !(kBackslashSeparates && out.size() == 3 && out[1] == ':')) {
    out.pop_back();
  }
  return out;
}

// True as soon as any one glob matches; false for an empty list.
bool any_glob_matches(const std::vector<PathGlob>& globs, std::string_view path, bool is_folder) {
  for (const PathGlob& g : globs) {
    if (g.matches(path, is_folder)) return true;
  }
  return false;
}

}  // namespace brimvale
