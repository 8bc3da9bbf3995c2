// Whole-file reads and metadata, with the system's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "brimvale/base/result.h"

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

// What read_regular_file found.
struct FileRead {
  std::size_t bytes = 0;    // the file's bytes: the first `bytes` of the buffer
  bool over_limit = false;  // the file is larger than the limit; nothing was read
  // The permission bits of the file read, where the system has them (POSIX).
  std::optional<std::uint32_t> mode;
};

// The scan's read of one file, with as few system calls as it takes: the file
// is opened once (never waiting on a FIFO or device, and nothing but a regular
// file is read), its size is taken from the open file, and it is read whole
// into buf (as read_file_into does) only if that size is at most limit, never
// more than limit + 1 bytes, so that a file that grew past the limit since is
// seen as over it. A file that cannot be opened is still judged by its
// metadata: over the limit if that says so, else the open's error.
// On POSIX the file is opened relative to its folder, which stays open on the
// calling thread for the next file of the same folder (a lookup of the name
// alone in place of the whole path); forget_open_folder() closes it.
Result<FileRead> read_regular_file(const std::filesystem::path::string_type& p, std::uint64_t limit,
                                   std::vector<std::uint8_t>& buf);
void forget_open_folder();

// Reads a file, a pipe or a terminal to its end, waiting for data as a pipe
// needs (meant for small option files such as /dev/stdin), and never more
// than limit + 1 bytes. Folders fail.
Result<std::vector<std::uint8_t>> read_stream_limited(const std::filesystem::path& p, std::uint64_t limit);

}  // namespace brimvale
