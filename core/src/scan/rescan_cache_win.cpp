// On Windows no cache is kept (kRescanCacheKept): no file has a stamp, so
// every file is read, and no cache file is read.

#include "scan/rescan_cache_platform.h"

namespace brimvale {

std::optional<FileStamp> RescanCache::file_stamp(const string_type&) { return std::nullopt; }

namespace rescan {

CacheFileOpen open_cache_file(const std::filesystem::path&, std::uint64_t) {
  CacheFileOpen r;
  r.missing = true;
  return r;
}

Result<std::unique_ptr<CacheFileOut>> create_cache_file(const std::filesystem::path&) {
  return Error{"no scan cache is kept on Windows", {}};
}

Salt random_salt() { return Salt{}; }

std::string crypto_library_version() { return {}; }

}  // namespace rescan
}  // namespace brimvale
