// What the window's start_scan command and the `scan` command line share:
// the request checks, the host-name text rules and the output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/result.h"
#include "brimvale/scan/scan.h"

namespace brimvale {

// Lines of a text, each ended by LF or CR LF; a last line without LF counts,
// a text ending in LF has no empty last line.
std::vector<std::string> split_lines(std::string_view text);

// Lines split at LF (a CR before the LF is part of the terminator), trimmed of
// Unicode white space; empty lines and lines starting with "#" dropped; the
// rest kept in order, case unchanged, duplicates kept.
std::vector<std::string> split_hostnames(std::string_view text);

// Checks before a scan may start, in this order:
//   "path does not exist: {}" for the first entry whose attributes cannot be
//   read (links followed) or that holds U+0000, then
//   "add at least one folder, or include the Windows certificate stores" (on
//   Windows; elsewhere "... the system certificate stores").
Status check_scan_paths(const std::vector<std::filesystem::path>& paths, bool stores);

// Whether the request's exclude patterns leave out every path it names (each
// matched as the scan matches it: as a folder unless it is a regular file,
// links followed). False without paths or without patterns.
bool every_path_excluded(const ScanRequest& request);

// The per-user data folder (…/Tarnholt/Brimvale); composes, creates nothing.
// Error: "could not determine the user data directory".
Result<std::filesystem::path> user_data_dir();

// Makes the folder for one scan's reports and returns it:
// <user_data_dir>/scans/scan-<seconds now>, created here and by this call
// alone; when that name is taken (another scan in the same second), the
// first free one of "scan-<seconds>-2", "-3", .... "." when the data folder
// cannot be determined. The error is the system's text + " (os error N)";
// `failed`, if given, is set to the folder that could not be created.
Result<std::filesystem::path> scan_output_folder(std::filesystem::path* failed = nullptr);

// The same with the seconds given: <scans>/scan-<seconds>, or the first free
// of scan-<seconds>-2, -3, ...; `scans` is created with its parents.
Result<std::filesystem::path> create_scan_folder(const std::filesystem::path& scans, long long seconds,
                                                 std::filesystem::path* failed = nullptr);

}  // namespace brimvale
