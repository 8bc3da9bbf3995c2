/*
 * Works on the numbered scan folders of a scans folder. scan_folder_order turns a folder name into
 * a (seconds, n) key, and list_scan_folders sorts the matching directories by that key, newest
 * first. previous_scan_folder and keep_newest_scans both walk that list. compare_with_previous
 * chooses the earlier scan, diffs it with the new result and renders the changes.json text that
 * lets a later scan find this request. Filesystem errors arrive through error codes, so a failing
 * entry is skipped instead of throwing.
 */
#include "scan_history.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "brimvale/base/os_error.h"
#include "brimvale/base/text.h"
#include "brimvale/report/changes.h"
#include "brimvale/report/scan_json_read.h"

namespace brimvale {
namespace {

// These are the only names keep_newest_scans ever deletes; a folder holding any other name is not
// touched.
constexpr std::array<std::string_view, 4> kReportFiles = {"report.html", "inventory.csv", "scan.json", "changes.json"};

// Digits only, no leading zero (as the folders are named), at most 19 of them.
std::optional<std::uint64_t> number_of(std::string_view s) {
  // Nineteen digits at most stays below the uint64 maximum, so the loop cannot overflow. Refusing
  // a leading zero gives each number one spelling: "0100" fails, while "0" alone passes.
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// (seconds, n) of "scan-<seconds>" (n = 1) or "scan-<seconds>-<n>" (n >= 2).
std::optional<std::pair<std::uint64_t, std::uint64_t>> scan_folder_order(std::string_view name) {
  // Example: "scan-100-2" leaves "100-2", dash 3, key (100, 2). "scan-100" has no dash, so substr
  // takes the whole rest and the key is (100, 1). "scan-100-1" is refused so that no two names
  // share a key, and "scan-5-2-2" fails because "2-2" is not all digits.
  if (!name.starts_with("scan-")) return std::nullopt;
  name.remove_prefix(5);
  const std::size_t dash = name.find('-');
  const std::optional<std::uint64_t> seconds = number_of(name.substr(0, dash));
  if (!seconds) return std::nullopt;
  if (dash == std::string_view::npos) return std::pair{*seconds, std::uint64_t{1}};
  const std::optional<std::uint64_t> n = number_of(name.substr(dash + 1));
  if (!n || *n < 2) return std::nullopt;
  return std::pair{*seconds, *n};
}

// True only when every entry is a regular file with a report name; an empty folder passes.
// is_regular_file follows links, hence the separate is_symlink check. Any error while listing or
// asking counts as false.
bool only_report_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = path_display_text(it->path().filename());
    if (std::find(kReportFiles.begin(), kReportFiles.end(), name) == kReportFiles.end()) return false;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) return false;
  }
  return !ec;
}

}  // namespace

std::vector<std::filesystem::path> list_scan_folders(const std::filesystem::path& scans) {
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::filesystem::path>> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(scans, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto order = scan_folder_order(path_display_text(it->path().filename()));
    std::error_code kind;
    if (!order || it->is_symlink(kind) || !it->is_directory(kind)) continue;
    found.emplace_back(*order, it->path());
  }
  // Names map one-to-one to keys, so no two folders tie and the order is total, e.g. (1000,1),
  // (100,10), (100,2), (100,1), (99,1).
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> out;
  for (auto& [order, path] : found) out.push_back(std::move(path));
  return out;
}

std::optional<std::filesystem::path> previous_scan_folder(const std::filesystem::path& scans,
                                                          const std::string& request_key,
                                                          const std::filesystem::path& current) {
  for (const std::filesystem::path& folder : list_scan_folders(scans)) {
    std::error_code ec;
    // When current does not exist, equivalent fails and returns false, so no folder is skipped.
    if (std::filesystem::equivalent(folder, current, ec)) continue;
    std::ifstream in(folder / "changes.json", std::ios::binary);
    if (!in) continue;
    // The list runs newest first, so the first folder passing every check is the newest match.
    if (read_changes_request(in) != request_key) continue;
    if (!std::filesystem::is_regular_file(folder / "scan.json", ec)) continue;
    return folder;
  }
  return std::nullopt;
}

ScanComparison compare_with_previous(const ScanRequest& request, const ScanResult& result,
                                     const std::filesystem::path& folder, bool own_folder,
                                     const std::optional<std::filesystem::path>& since) {
  ScanComparison out;
  const std::string request_key = scan_request_key(request);
  out.previous = since;
  if (!out.previous && own_folder) out.previous = previous_scan_folder(folder.parent_path(), request_key, folder);
  if (out.previous) {
    Result<EarlierScan> earlier = read_scan_json_file(*out.previous);
    // A failed read leaves changes empty but keeps the reason. Callers can then tell "no earlier
    // scan" (previous absent) from "unreadable" (previous set, changes absent).
    if (earlier.ok()) {
      out.changes = compare_scans(*earlier, result);
    } else {
      out.no_comparison = earlier.error().message;
    }
  }
  // Also written with no changes, so the request key is recorded for the next scan's search.
  if (own_folder || since) {
    ChangesFile file{request_key, std::nullopt, out.changes, out.no_comparison};
    if (out.previous) file.previous = path_display_text(*out.previous);
    out.changes_json = render_changes_json(file);
  }
  return out;
}

Result<std::size_t> keep_newest_scans(const std::filesystem::path& scans, std::size_t keep) {
  const std::vector<std::filesystem::path> folders = list_scan_folders(scans);
  std::size_t removed = 0;
  std::optional<Error> first_error;
  // Indexes below keep are the newest and stay. keep 0 tries every folder; keep at or above the
  // count removes none.
  for (std::size_t i = keep; i < folders.size(); ++i) {
    const std::filesystem::path& folder = folders[i];
    if (!only_report_files(folder)) continue;
    std::error_code ec;
    // remove does not fail on a missing file, so a folder with only some report files still goes.
    // The first failure stops this folder and skips the folder's own removal.
    for (std::string_view name : kReportFiles) {
      std::filesystem::remove(folder / name, ec);
      if (ec) break;
    }
    if (!ec) std::filesystem::remove(folder, ec);
    if (ec) {
      if (!first_error) first_error = Error{path_display_text(folder) + ": " + os_error_message(ec.value()), {}};
      continue;
    }
    ++removed;
  }
  if (first_error) return *first_error;
  return removed;
}

}  // namespace brimvale
