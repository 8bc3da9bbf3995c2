// The folder walk: every regular file below root, depth first, in listing
// order. root is followed if it is a link; nothing below it is.
#pragma once

#include <filesystem>
#include <vector>

namespace brimvale {

void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out);

}  // namespace brimvale
