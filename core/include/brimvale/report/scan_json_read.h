// A scan.json read back: what comparing two scans needs of an earlier one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>

#include "brimvale/base/earlier_scan.h"
#include "brimvale/base/result.h"

namespace brimvale {

// A scan.json larger than this is refused unread.
inline constexpr std::uintmax_t kScanJsonReadLimit = std::uintmax_t{4} << 30;

// The scan's time, its sources, and of each certificate the fields that
// identify and name it (fingerprint, subject, common_name, not_before,
// not_after, sans, locations), and its findings (severity, kind, subject,
// detail, fingerprint); the other members are checked and passed over.
// Read as a stream, one record's text in memory at a time beside the result.
// Errors say what is wrong in words ("not a scan.json: ...").
Result<EarlierScan> read_scan_json(std::istream& in);

// The same from a file: a scan.json, or a scan folder holding one.
Result<EarlierScan> read_scan_json_file(const std::filesystem::path& path);

}  // namespace brimvale
