// The rescan cache's platform half: a file's state, the cache file's safe
// read, a random salt and the crypto library's version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "scan/rescan_cache_format.h"

namespace brimvale::rescan {

// The cache file's bytes. Opened without following a link and without
// waiting on a FIFO, and read only when it is a regular file of at most
// `limit` bytes.
struct CacheFileRead {
  bool missing = false;  // nothing there: the first scan
  std::string bytes;
  std::string problem;  // why it was not read, otherwise empty
};
CacheFileRead read_cache_file(const std::filesystem::path& file, std::uint64_t limit);

Salt random_salt();

// Counts the caches made in this process: what a thread keeps for the
// lookups of one cache's scan is not used for another's.
std::uint64_t cache_generation();

// The version of the library that decodes certificates and containers:
// another one may read a file differently.
std::string crypto_library_version();

}  // namespace brimvale::rescan
