// Globs over whole paths, for leaving folders and files out of a scan.
//
// A pattern is matched against the absolute form of a path: the current
// folder joined in front of a relative one, "." and ".." resolved by name
// (links are not resolved), "/" between the components on every platform.
// So a pattern works alike whether a scanned path was given relative or
// absolute.
//
//   *     any run of characters within one component (none included; a
//         leading "." is not special)
//   ?     one character, not "/"
//   **    as a whole component: any number of components, none included
//         (elsewhere it is the same as *)
//   any other character matches itself; on Windows "\" is a separator like
//   "/", and the letters A to Z match either case
//
// Where the pattern starts:
//   /etc/ssl/old    from the root (on Windows also C:/... and //server/share/...)
//   ./backup        relative to the current folder: made absolute as above
//   ../backup
//   pki/expired     anything else matches at any depth, as if it began with
//   *.bak           **/ : the last components of the path
// A pattern ending in "/" matches folders only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/result.h"

namespace brimvale {

#ifdef _WIN32
constexpr bool FILE_NAMES_IGNORE_CASE = true;
#else
constexpr bool FILE_NAMES_IGNORE_CASE = false;
#endif

class PathGlob {
 public:
  // `pattern` is UTF-8 text (on POSIX any bytes); `current_folder` is the
  // absolute folder that "./" and "../" patterns start from. Error: "empty
  // pattern" for a pattern that is empty or holds separators only.
  static Result<PathGlob> compile(std::string_view pattern, const std::filesystem::path& current_folder,
                                  bool ignore_case = FILE_NAMES_IGNORE_CASE);

  // `path` as glob_path_text gives it.
  bool matches(std::string_view path, bool is_folder) const;

  const std::string& text() const { return text_; }

 private:
  PathGlob() = default;

  std::string text_;                // the pattern as given
  std::vector<std::string> parts_;  // its components, case-folded when ignore_case
  bool anchored_ = false;
  bool folders_only_ = false;
  bool ignore_case_ = false;
};

// The form of a path that PathGlob matches: absolute against the current
// folder, lexically normal, "/"-separated, UTF-8 on Windows (native bytes on
// POSIX). No trailing "/" except for a root.
std::string glob_path_text(const std::filesystem::path& p);

// Whether any of `globs` matches.
bool any_glob_matches(const std::vector<PathGlob>& globs, std::string_view path, bool is_folder);

}  // namespace brimvale
