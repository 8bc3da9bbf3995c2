// The platform halves behind StagedFile (atomic_write_posix.cpp / _win.cpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "brimvale/base/result.h"

namespace brimvale::detail {

// Creates a new temporary file beside `path`, writes `data` and flushes it to
// disk; on failure nothing is left behind.
Result<std::filesystem::path> write_temp_file(const std::filesystem::path& path, std::string_view data);

// Renames `temp` over `path` (replacing it) and makes the rename durable.
Status replace_file(const std::filesystem::path& temp, const std::filesystem::path& path);

void remove_temp_file(const std::filesystem::path& temp);

}  // namespace brimvale::detail
