// What one scan read, kept on disk so that the next scan of the same kind
// reads only the files that changed.
//
// The cache holds, for each file the scan read, what identifies its present
// state (device, inode, size, modification and change time in nanoseconds,
// mode) and the reading's outcome: the certificates with their locations, the
// findings and whether the file was a container left unopened. A later scan
// that finds a file in the same state takes that outcome instead of reading
// the file. A file changed within two seconds before the scan started (or
// later) is not kept: its times cannot tell a change in the same instant.
//
// A cache is made for one way of reading: the program's version, the format
// options (all_formats, follow_links) and the PFX passwords, the latter only
// as a salted SHA-256 digest. The file holds no password and no key: a scan
// that checks private keys neither takes from nor adds to the cache.
//
// On disk: written under a temporary name as the scan goes, an entry as each
// file is done, and renamed over the old one after a scan that ran to its
// end, so two scans at once leave the one that finished last. It lists only
// the files of that scan. The old file is looked into in place: a scan holds
// only its index (8 bytes a file) and the new one's in memory. A file that cannot be
// read, is not a regular file (a link, a FIFO), is larger than kMaxCacheBytes,
// is damaged (a SHA-256 of its content is checked) or was made by another
// version or for other options is left unused, and not_used() says why.
//
// Not on Windows: there the cache is never used (kRescanCacheKept is false).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brimvale/base/result.h"
#include "brimvale/read/container.h"
#include "brimvale/scan/scan.h"

namespace brimvale {

namespace rescan {
class CacheFileIn;
}

#ifdef _WIN32
inline constexpr bool kRescanCacheKept = false;
#else
inline constexpr bool kRescanCacheKept = true;
#endif

// Larger cache files are not read (nor written).
inline constexpr std::uint64_t kMaxCacheBytes = 1ull << 30;

// A file's state as the system tells it (following links, as a read does).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t mode = 0;

  bool operator==(const FileStamp&) const = default;
};

class RescanCache {
 public:
  using string_type = std::filesystem::path::string_type;

  // The cache kept in `file` for scans of `request`'s kind, for a scan that
  // starts now; the next one is written beside it as the scan goes. Never
  // fails: a cache that cannot be used holds nothing, and not_used() says why
  // (nothing when there is no file yet).
  static std::unique_ptr<RescanCache> open(const std::filesystem::path& file, const ScanRequest& request);
  // The same from a cache file's bytes, for a scan started at `started_ns`
  // (nanoseconds since 1970): `bytes` empty is no file.
  static std::unique_ptr<RescanCache> from_bytes(std::string bytes, const ScanRequest& request,
                                                 std::int64_t started_ns);

  ~RescanCache();
  RescanCache(const RescanCache&) = delete;
  RescanCache& operator=(const RescanCache&) = delete;

  // Why the cache file is not used ("it is damaged", "it is a symbolic
  // link"), or empty.
  const std::string& not_used() const { return not_used_; }

  // For the scan's readers, called from many threads at once: the outcome of
  // the file at `path`, taken from the cache when the file is as it was,
  // else read by `read` and kept for the next scan.
  template <typename Read>
  FileOutcome outcome(const string_type& path, Read&& read) {
    std::optional<FileStamp> stamp = file_stamp(path);
    FileOutcome o;
    if (stamp && take(path, *stamp, o)) return o;
    o = read();
    if (stamp) keep(path, *stamp, o);
    return o;
  }

  // Files whose outcome came from the cache so far.
  std::uint64_t files_taken() const;

  // For a cache made by from_bytes(), after its scan: the cache file for
  // the next scan, the files kept and taken. Once.
  std::string next_bytes();
  // After the scan: puts the next cache file in place of `file` (the one
  // given to open(), or any for a cache made by from_bytes()), unless it
  // would hold what the old one holds already. Once; a cache dropped unsaved
  // leaves no file behind.
  Status save(const std::filesystem::path& file);

  // The state of the file at `path`, or nothing when it cannot be looked at
  // or is not a regular file.
  static std::optional<FileStamp> file_stamp(const string_type& path);

 private:
  struct State;
  explicit RescanCache(std::unique_ptr<State> state, std::string not_used);
  static std::unique_ptr<RescanCache> make(std::unique_ptr<rescan::CacheFileIn> old, const ScanRequest& request,
                                           std::int64_t started_ns);

  bool take(const string_type& path, const FileStamp& stamp, FileOutcome& out);
  void keep(const string_type& path, const FileStamp& stamp, const FileOutcome& outcome);

  std::unique_ptr<State> state_;
  std::string not_used_;
};

}  // namespace brimvale
