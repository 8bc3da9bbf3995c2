// Writing report files: creating their folder, and replacing a file so that a
// reader, a crash or a full disk never sees a partly written file under its
// final name (also used for the command line's metrics file).
#pragma once

#include <filesystem>
#include <string_view>

#include "brimvale/result.h"

namespace brimvale {

// Writes `data` to a new temporary file in the same folder, flushes it to
// disk and renames it over `path`. On failure the temporary file is removed,
// `path` keeps whatever it held before, and the error is the system's
// message + " (os error N)".
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

// Creates a folder and every missing parent; an existing folder is fine. The
// error is the system's message + " (os error N)" with the system's own code.
Status create_folder_tree(const std::filesystem::path& folder);

}  // namespace brimvale
