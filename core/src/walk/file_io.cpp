/*
 * Reads a file through read_file_into into a fresh vector, trimmed to the reported count, since
 * the buffer may end larger.
 */
#include "brimvale/walk/file_io.h"

#include <new>

namespace brimvale {

Result<std::vector<std::uint8_t>> read_file_limited(const std::filesystem::path& p, std::uint64_t limit) {
  std::vector<std::uint8_t> data;
  Result<std::size_t> n = read_file_into(p, limit, data);
  if (!n.ok()) return n.error();
  data.resize(*n);
  return data;
}

}  // namespace brimvale
