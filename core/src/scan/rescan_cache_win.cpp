// On Windows no cache is kept (kRescanCacheKept): no file has a stamp, so
// every file is read, and no cache file is read.

#include "scan/rescan_cache_platform.h"

namespace brimvale {

std::optional<FileStamp> RescanCache::file_stamp(const string_type&) { return std::nullopt; }

namespace rescan {

CacheFileRead read_cache_file(const std::filesystem::path&, std::uint64_t) {
  CacheFileRead r;
  r.missing = true;
  return r;
}

Salt random_salt() { return Salt{}; }

std::string crypto_library_version() { return {}; }

}  // namespace rescan
}  // namespace brimvale
