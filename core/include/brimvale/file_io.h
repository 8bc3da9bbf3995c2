// Whole-file reads and metadata, with the system's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "brimvale/result.h"

namespace brimvale {

// Size of the file at p, following links. Error message: os_error_message().
Result<std::uint64_t> file_size(const std::filesystem::path& p);

// Reads the whole file, never blocking on a FIFO or device (those fail as
// unreadable) and never reading more than limit + 1 bytes, so a caller can
// tell that a file grew past the limit.
Result<std::vector<std::uint8_t>> read_file_limited(const std::filesystem::path& p, std::uint64_t limit);

// The same read into a buffer kept between calls, so that a scan reading
// thousands of files neither allocates nor zero-fills a buffer per file. The
// buffer only grows; the file's bytes are its first (returned count) bytes and
// whatever follows them is left over from earlier calls.
Result<std::size_t> read_file_into(const std::filesystem::path& p, std::uint64_t limit, std::vector<std::uint8_t>& buf);

// Reads a file, a pipe or a terminal to its end, waiting for data as a pipe
// needs (meant for small option files such as /dev/stdin), and never more
// than limit + 1 bytes. Folders fail.
Result<std::vector<std::uint8_t>> read_stream_limited(const std::filesystem::path& p, std::uint64_t limit);

}  // namespace brimvale
