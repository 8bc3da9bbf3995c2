// A scan.json read back: what comparing two scans needs of an earlier one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"

namespace brimvale {

// A scan.json larger than this is refused unread.
inline constexpr std::uintmax_t kScanJsonReadLimit = std::uintmax_t{4} << 30;

// The scan's time, its sources, and of each certificate the fields that
// identify and name it (fingerprint, subject, common_name, not_before,
// not_after, sans, locations; the rest left empty), and its findings
// (severity, kind, subject, detail, fingerprint). Counts are not read.
// Read as a stream, one record in memory at a time beside the result. Errors
// say what is wrong in words ("not a scan.json: ..."). `size`, when known,
// is the text's length in bytes: room for as many certificates as it could
// hold is set aside at once (only what is filled takes memory), so that the
// list is not copied as it grows.
Result<ScanResult> read_scan_json(std::istream& in, std::uintmax_t size = 0);

// The same from a file: a scan.json, or a scan folder holding one.
Result<ScanResult> read_scan_json_file(const std::filesystem::path& path);

}  // namespace brimvale
