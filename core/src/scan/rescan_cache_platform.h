// The rescan cache's platform half: a file's state, the cache file's safe
// read and its atomic replacement, a random salt and the crypto library's version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "brimvale/base/result.h"
#include "scan/rescan_cache_format.h"

namespace brimvale::rescan {

// The cache file, read at offsets.
class CacheFileIn {
 public:
  virtual ~CacheFileIn() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `n` bytes from `at`; false when the file has fewer or a read fails.
  virtual bool read_at(std::uint64_t at, char* out, std::size_t n) const = 0;
};

// The cache file, opened without following a link and without waiting on a
// FIFO, and kept only when it is a regular file of at most `limit` bytes.
struct CacheFileOpen {
  bool missing = false;  // nothing there: the first scan
  std::unique_ptr<CacheFileIn> file;
  std::string problem;  // why it was not opened, otherwise empty
};
CacheFileOpen open_cache_file(const std::filesystem::path& file, std::uint64_t limit);

// The next cache file, written under a temporary name beside the cache file
// and renamed over it by commit(); removed unless committed.
class CacheFileOut {
 public:
  virtual ~CacheFileOut() = default;
  virtual bool write(std::string_view bytes) = 0;
  // Flushes it to disk and renames it over the cache file.
  virtual Status commit() = 0;
};
Result<std::unique_ptr<CacheFileOut>> create_cache_file(const std::filesystem::path& file);

Salt random_salt();

// Counts the caches made in this process: what a thread keeps for the
// lookups of one cache's scan is not used for another's.
std::uint64_t cache_generation();

// The version of the library that decodes certificates and containers:
// another one may read a file differently.
std::string crypto_library_version();

}  // namespace brimvale::rescan
