// The portable side of the walk: walk_files on top of each platform's
// walk_native (walk_posix.cpp, walk_win.cpp).
#include "brimvale/walk.h"

#include <utility>
#include <vector>

namespace brimvale {

void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out) {
  std::vector<std::filesystem::path::string_type> files;
  walk_native(root, files);
  out.reserve(out.size() + files.size());
  for (auto& f : files) out.emplace_back(std::move(f));
}

}  // namespace brimvale
