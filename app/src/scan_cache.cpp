#include "scan_cache.h"

#include <utility>

#include "request.h"

namespace brimvale {

std::optional<std::filesystem::path> scan_cache_file() {
  Result<std::filesystem::path> base = user_data_dir();
  if (!base.ok()) return std::nullopt;
  return base.value() / "scan-cache";
}

std::optional<OpenedScanCache> open_scan_cache(const ScanRequest& request) {
  if (!kRescanCacheKept || request.check_keys) return std::nullopt;
  std::optional<std::filesystem::path> file = scan_cache_file();
  if (!file) return std::nullopt;
  return OpenedScanCache{RescanCache::open(*file, request), std::move(*file)};
}

ScanResult run_scan_with_cache(const ScanRequest& request, const ProgressFn& progress) {
  std::optional<OpenedScanCache> opened = open_scan_cache(request);
  if (!opened) return run_scan(request, progress);
  ScanRequest cached = request;
  cached.cache = opened->cache.get();
  ScanResult result = run_scan(cached, progress);
  // A stopped scan missed files: its cache would drop them. A cache that
  // cannot be written only makes the next scan read everything.
  if (request.stop == nullptr || !request.stop->load()) (void)opened->cache->save(opened->file);
  return result;
}

}  // namespace brimvale
