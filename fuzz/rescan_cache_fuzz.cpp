// The scan cache file over arbitrary bytes, its checksum left unchecked so
// that the fuzzer reaches the entries: the header and trailer, the index,
// every entry it points at and every outcome, which must read back the same
// once written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/rescan_cache_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimvale;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rescan::Image image;
  if (rescan::parse_image(bytes, false, image) != rescan::ImageProblem::none) return 0;
  for (std::uint64_t i = 0; i < image.count && i < 4096; ++i) {
    rescan::Entry e;
    if (!rescan::entry_at(image, rescan::index_offset_of(image.index[i]), e)) continue;
    const auto range = rescan::index_range(image.index, rescan::path_hash(e.path));
    if (range.first > range.second || range.second > image.count) __builtin_trap();
    FileOutcome o;
    if (!rescan::decode_outcome(e.outcome, o)) continue;
    FileOutcome again;
    if (!rescan::decode_outcome(rescan::encode_outcome(o), again)) __builtin_trap();
    if (again.certs != o.certs || again.findings != o.findings || again.not_opened != o.not_opened) __builtin_trap();
  }
  return 0;
}
