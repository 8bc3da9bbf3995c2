// The portable side of the walk: the file lists on top of each platform's
// streaming walk_native (walk_posix.cpp, walk_win.cpp).
#include "brimvale/walk/walk.h"

#include <utility>
#include <vector>

namespace brimvale {

void walk_native(const std::filesystem::path& root, std::vector<std::filesystem::path::string_type>& out,
                 std::vector<WalkProblem>* problems, WalkLinks* links) {
  auto collect = [&out](const std::filesystem::path::string_type& folder,
                        const std::filesystem::path::string_type& name) { out.push_back(join_native(folder, name)); };
  walk_native(root, collect, problems, out.size(), links);
}

void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out) {
  std::vector<std::filesystem::path::string_type> files;
  walk_native(root, files);
  out.reserve(out.size() + files.size());
  for (auto& f : files) out.emplace_back(std::move(f));
}

}  // namespace brimvale
