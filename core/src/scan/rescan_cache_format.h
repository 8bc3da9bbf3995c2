// The rescan cache's file, byte by byte (all numbers little-endian):
//
//   "BRIMVALE SCAN CACHE\n"  magic (20 bytes)
//   u32     format number (kCacheFormat)
//   text    the program's version (u32 length, bytes)
//   16      salt
//   32      SHA-256 of the salt and the reading options (see options_digest)
//   i64     when the scan that wrote it started, ns since 1970
//   entries, one after the other:
//     text  the path as the walk listed it
//     u64 device, u64 inode, u64 size, i64 modified_ns, i64 changed_ns, u32 mode
//     text  the outcome (see encode_outcome)
//   index   per entry: u64 hash of its path, u64 its offset; by hash, then offset
//   u64     entries, u64 offset of the index
//   32      SHA-256 of everything before
//
// Read with bounded cursors only; nothing in it is trusted beyond its checksum
// and every count and length is checked against the bytes left.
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

#include "brimvale/read/container.h"
#include "brimvale/scan/rescan_cache.h"

namespace brimvale::rescan {

inline constexpr std::string_view kMagic = "BRIMVALE SCAN CACHE\n";
// Raised with every change to the file or to what reading a file gives.
inline constexpr std::uint32_t kCacheFormat = 1;

using Salt = std::array<std::uint8_t, 16>;
using Digest = std::array<std::uint8_t, 32>;

// The outcome of reading one file, with every field of its records and
// findings. Only for outcomes without keys (a scan that checks keys keeps
// nothing).
std::string encode_outcome(const FileOutcome& o);
bool decode_outcome(std::string_view bytes, FileOutcome& out);

// The bytes of a path, whatever the platform's character type.
std::string_view path_bytes(const std::filesystem::path::string_type& p);

// The hash the index orders paths by (FNV-1a, 64 bits).
std::uint64_t path_hash(std::string_view path);

// What reading depends on besides the file: the program, the options that
// change what a file gives, and the passwords, all behind the salt.
Digest options_digest(const Salt& salt, const ScanRequest& request);

struct Entry {
  std::string_view path;
  FileStamp stamp;
  std::string_view outcome;
  std::size_t size = 0;  // bytes of the whole entry
};

// A whole cache file, looked into without copying.
struct Image {
  std::string_view version;
  Salt salt{};
  Digest options{};
  std::int64_t started_ns = 0;
  std::string_view entries;  // from the first entry to the index
  std::size_t entries_at = 0;
  std::uint64_t count = 0;
  std::string_view index;  // count * 16 bytes
};

enum class ImageProblem { none, not_a_cache, other_format, damaged };

// Checks the header, the trailer and, with verify_checksum, the SHA-256.
ImageProblem parse_image(std::string_view bytes, bool verify_checksum, Image& out);

// The entry at `offset` of the file (an offset from the index).
bool entry_at(const Image& image, std::uint64_t offset, Entry& out);

// The places in the index of the entries whose path has this hash: [first,
// second). The index of a parsed image is whole, its order unchecked: a
// misordered one only misses entries.
std::pair<std::uint64_t, std::uint64_t> index_range(const Image& image, std::uint64_t hash);
std::uint64_t index_offset(const Image& image, std::uint64_t place);

// One entry's bytes.
void append_entry(std::string& out, std::string_view path, const FileStamp& stamp, std::string_view outcome);

// Writing a file: the header, then the entries, then finish() with each
// entry's hash and offset in `out`.
std::string header(std::string_view version, const Salt& salt, const Digest& options, std::int64_t started_ns);
struct Placed {
  std::uint64_t hash;
  std::uint64_t offset;
  auto operator<=>(const Placed&) const = default;
};
void finish(std::string& out, std::vector<Placed> placed);

}  // namespace brimvale::rescan
