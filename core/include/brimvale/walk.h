// The folder walk: every regular file below root, depth first, in listing
// order. root is followed if it is a link; nothing below it is.
#pragma once

#include <filesystem>
#include <vector>

namespace brimvale {

void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out);

// The same walk, each file as the platform's native path string: far cheaper
// to hold than a path object (which keeps every component apart) when a tree
// has hundreds of thousands of files.
void walk_native(const std::filesystem::path& root, std::vector<std::filesystem::path::string_type>& out);

}  // namespace brimvale
