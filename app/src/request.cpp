/*
 * Helpers shared by the window and the command line: splitting text into lines and host names,
 * checking paths before a scan, testing whether the excludes cover every path, and making a fresh
 * output folder per scan. create_scan_folder builds the parent tree, then tries scan-<seconds>,
 * scan-<seconds>-2 and so on until create_new_folder reports that it made one. scan_output_folder
 * supplies the data folder and the current time in seconds.
 */
#include "request.h"

#include <chrono>
#include <string>
#include <system_error>

#include "brimvale/base/text.h"
#include "brimvale/read/stores.h"
#include "brimvale/report/atomic_write.h"
#include "brimvale/walk/path_glob.h"

namespace brimvale {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // With no LF left, the rest is the last line and the loop ends. "a\n" gives just "a", with no
    // empty line after it.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    // Only one CR directly before the LF is removed; a CR elsewhere stays, so "in\rside" is kept.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> split_hostnames(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(text)) {
    std::string_view trimmed = trim_unicode_whitespace(line);
    // The '#' test comes after trimming, so indented comments are dropped while "a#b" is kept.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    out.emplace_back(trimmed);
  }
  return out;
}

Status check_scan_paths(const std::vector<std::filesystem::path>& paths, bool stores) {
  for (const auto& p : paths) {
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);  // follows links; an empty path fails too
    // A path holding U+0000 names nothing: the system would read it only up
    // to that character, as another, shorter path.
    const bool nul = p.native().find(std::filesystem::path::value_type(0)) != std::filesystem::path::string_type::npos;
    // Every path is checked before the empty-list rule below, so a missing path is reported first
    // even when nothing else would be scanned.
    if (ec || p.empty() || nul || !std::filesystem::exists(st))
      return Error{"path does not exist: " + path_display_text(p), ec.message()};
  }
  if (paths.empty() && !stores) {
    return Error{"add at least one folder, or include the " + std::string(system_stores_name()), ""};
  }
  return ok_status();
}

bool every_path_excluded(const ScanRequest& request) {
  if (request.paths.empty() || request.exclude.empty()) return false;
  for (const auto& p : request.paths) {
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);  // follows links
    const bool is_file = !ec && std::filesystem::is_regular_file(st);
    // Anything that is not a readable regular file, missing paths included, is matched as a
    // folder. One unmatched path makes the result false.
    if (!any_glob_matches(request.exclude, glob_path_text(p), !is_file)) return false;
  }
  return true;
}

Result<std::filesystem::path> create_scan_folder(const std::filesystem::path& scans, long long seconds,
                                                 std::filesystem::path* failed) {
  if (Status s = create_folder_tree(scans); !s) {
    if (failed != nullptr) *failed = scans;
    return s.error();
  }
  const std::string name = "scan-" + std::to_string(seconds);
  // A false from create_new_folder means the name is taken by an entry of any kind; the loop ends
  // only when a folder is made or an error occurs.
  for (unsigned n = 1;; ++n) {
    std::filesystem::path folder = scans / (n == 1 ? name : name + "-" + std::to_string(n));
    Result<bool> made = create_new_folder(folder);
    if (!made.ok()) {
      if (failed != nullptr) *failed = folder;
      return made.error();
    }
    if (made.value()) return folder;
  }
}

Result<std::filesystem::path> scan_output_folder(std::filesystem::path* failed) {
  Result<std::filesystem::path> base = user_data_dir();
  // When the data folder is unknown, the current folder is returned, nothing is created, and the
  // lookup's error is dropped.
  if (!base.ok()) return std::filesystem::path(".");
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock before the epoch is clamped to 0.
  long long n = secs.count() < 0 ? 0 : static_cast<long long>(secs.count());
  return create_scan_folder(base.value() / "scans", n, failed);
}

}  // namespace brimvale
