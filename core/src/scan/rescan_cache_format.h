// The rescan cache's file, byte by byte (all numbers little-endian):
//
//   "BRIMVALE SCAN CACHE\n"  magic (20 bytes)
//   u32     format number (kCacheFormat)
//   text    the program's version (u32 length, bytes)
//   16      salt
//   32      SHA-256 of the salt and the reading options (see options_digest)
//   i64     when the scan that wrote it started, ns since 1970
//   entries, one after the other, in no order:
//     u32   bytes of the rest of the entry
//     text  the path as the walk listed it
//     u64 device, u64 inode, u64 size, i64 modified_ns, i64 changed_ns, u32 mode
//     text  the outcome (see encode_outcome)
//   index   per entry: u64 = u32 hash of its path << 32 | u32 its offset,
//           in ascending order
//   u64     entries, u64 offset of the index
//   32      SHA-256 of everything before
//
// Written as a stream (entries as the scan's files come), read in place:
// only the index is held in memory. Read with bounded cursors only; nothing
// in it is trusted beyond its checksum and every count and length is checked
// against the bytes left.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimvale/base/sha256.h"
#include "brimvale/read/container.h"
#include "brimvale/scan/rescan_cache.h"

namespace brimvale::rescan {

inline constexpr std::string_view kMagic = "BRIMVALE SCAN CACHE\n";
// Raised with every change to the file or to what reading a file gives.
inline constexpr std::uint32_t kCacheFormat = 2;

using Salt = std::array<std::uint8_t, 16>;
using Digest = std::array<std::uint8_t, 32>;

// The outcome of reading one file, with every field of its records and
// findings. Only for outcomes without keys (a scan that checks keys keeps
// nothing).
std::string encode_outcome(const FileOutcome& o);
bool decode_outcome(std::string_view bytes, FileOutcome& out);

// The bytes of a path, whatever the platform's character type.
std::string_view path_bytes(const std::filesystem::path::string_type& p);

// The hash the index orders paths by (FNV-1a, 32 bits).
std::uint32_t path_hash(std::string_view path);

// What reading depends on besides the file: the program, the options that
// change what a file gives, and the passwords, all behind the salt.
Digest options_digest(const Salt& salt, const ScanRequest& request);

// The header: everything before the first entry.
struct Head {
  std::string_view version;
  Salt salt{};
  Digest options{};
  std::int64_t started_ns = 0;
  std::size_t size = 0;  // bytes
};
// A header is never longer than this (the version is short).
inline constexpr std::size_t kMaxHeadBytes = 512;
inline constexpr std::size_t kTrailerBytes = 8 + 8 + 32;

enum class ImageProblem { none, not_a_cache, other_format, damaged };

// The header from the file's first bytes (kMaxHeadBytes or all it has).
ImageProblem parse_head(std::string_view first_bytes, Head& out);

struct Trailer {
  std::uint64_t count = 0;
  std::uint64_t index_at = 0;
  Digest sum{};
};
// The trailer of a file of `file_size` bytes whose entries start at
// `entries_at`: false unless its index fills the space before it exactly.
bool parse_trailer(std::string_view last_bytes, std::uint64_t entries_at, std::uint64_t file_size, Trailer& out);

// The index's values, decoded from its bytes (count * 8).
std::vector<std::uint64_t> decode_index(std::string_view bytes);
inline std::uint64_t index_value(std::uint32_t hash, std::uint64_t offset) {
  return (static_cast<std::uint64_t>(hash) << 32) | (offset & 0xffffffffu);
}
inline std::uint64_t index_offset_of(std::uint64_t value) { return value & 0xffffffffu; }

// The places in `index` of the entries whose path has this hash: [first,
// second). An index out of order only misses entries.
std::pair<std::size_t, std::size_t> index_range(std::span<const std::uint64_t> index, std::uint32_t hash);

struct Entry {
  std::string_view path;
  FileStamp stamp;
  std::string_view outcome;
};

// The bytes of the whole entry starting with `prefix` (at least its first
// four bytes), or 0 when they cannot say.
std::size_t entry_size(std::string_view prefix);
// An entry from exactly its bytes.
bool parse_entry(std::string_view bytes, Entry& out);

// One entry's bytes, appended.
void append_entry(std::string& out, std::string_view path, const FileStamp& stamp, std::string_view outcome);

std::string header(std::string_view version, const Salt& salt, const Digest& options, std::int64_t started_ns);
// The index (sorted here) and the trailer after the header and entries in
// `out`, whose SHA-256 so far is `sum`.
std::string tail(std::vector<std::uint64_t> index, std::uint64_t index_at, Sha256Stream& sum);
// The same for a file held whole.
void finish(std::string& out, std::vector<std::uint64_t> index);

// A whole cache file held in memory, looked into without copying (for tests
// and the fuzzer; a scan reads its file in place).
struct Image {
  Head head;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> index;
  std::string_view bytes;
  std::uint64_t index_at = 0;
};
ImageProblem parse_image(std::string_view bytes, bool verify_checksum, Image& out);
// The entry at this offset of the file (an offset from the index).
bool entry_at(const Image& image, std::uint64_t offset, Entry& out);

}  // namespace brimvale::rescan
