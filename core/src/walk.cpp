// The portable side of the walk: the file lists on top of each platform's
// streaming walk_native (walk_posix.cpp, walk_win.cpp).
#include "brimvale/walk.h"

#include <utility>
#include <vector>

namespace brimvale {

void walk_native(const std::filesystem::path& root, std::vector<std::filesystem::path::string_type>& out,
                 std::vector<WalkProblem>* problems) {
  struct Collect final : WalkSink {
    explicit Collect(std::vector<std::filesystem::path::string_type>& o) : out(o) {}
    void file(const std::filesystem::path::string_type& folder,
              const std::filesystem::path::string_type& name) override {
      out.push_back(join_native(folder, name));
    }
    std::vector<std::filesystem::path::string_type>& out;
  } collect(out);
  walk_native(root, collect, problems, out.size());
}

void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out) {
  std::vector<std::filesystem::path::string_type> files;
  walk_native(root, files);
  out.reserve(out.size() + files.size());
  for (auto& f : files) out.emplace_back(std::move(f));
}

}  // namespace brimvale
