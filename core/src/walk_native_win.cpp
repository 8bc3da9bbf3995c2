// walk_native on Windows, on top of the Windows walk.
#include <utility>
#include <vector>

#include "brimvale/walk.h"

namespace brimvale {

void walk_native(const std::filesystem::path& root, std::vector<std::filesystem::path::string_type>& out) {
  std::vector<std::filesystem::path> files;
  walk_files(root, files);
  out.reserve(out.size() + files.size());
  for (auto& f : files) out.push_back(f.native());
}

}  // namespace brimvale
