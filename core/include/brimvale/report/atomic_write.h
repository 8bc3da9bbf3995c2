// Writing report files: creating their folder, and replacing a file so that a
// reader, a crash or a full disk never sees a partly written file under its
// final name (also used for the command line's metrics file).
#pragma once

#include <filesystem>
#include <string_view>

#include "brimvale/base/result.h"

namespace brimvale {

// A file written in full, and flushed to disk, under a temporary name in the
// folder of its final name, waiting to replace whatever that name holds.
// Several files staged first and committed afterwards replace a set of files
// only once every one of them could be written. Destroyed without a commit
// (or after a failed one) it removes its temporary file.
class StagedFile {
 public:
  // The error is the system's message + " (os error N)"; nothing is left behind.
  static Result<StagedFile> write(const std::filesystem::path& path, std::string_view data);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the temporary file over the final name.
  Status commit();

  const std::filesystem::path& path() const { return path_; }

 private:
  StagedFile(std::filesystem::path path, std::filesystem::path temp) : path_(std::move(path)), temp_(std::move(temp)) {}

  std::filesystem::path path_;
  std::filesystem::path temp_;  // empty once committed or moved from
};

// Writes `data` to a new temporary file in the same folder, flushes it to
// disk and renames it over `path`. On failure the temporary file is removed,
// `path` keeps whatever it held before, and the error is the system's
// message + " (os error N)".
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

// Creates a folder and every missing parent; an existing folder is fine. The
// error is the system's message + " (os error N)" with the system's own code.
Status create_folder_tree(const std::filesystem::path& folder);

// Creates `folder` itself, whose parent must exist: true when this call made
// it, false when something of that name was already there (a folder or not).
// Two processes asking for the same name never both get true.
Result<bool> create_new_folder(const std::filesystem::path& folder);

}  // namespace brimvale
