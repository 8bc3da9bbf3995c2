/*
 * Replaces a file in two steps so a reader sees the old contents or the new, never a mix: write
 * stages the data in a temporary file beside the target, commit renames it over the target, and
 * the destructor deletes any temporary file left uncommitted.
 */
#include "brimvale/report/atomic_write.h"

#include <utility>

#include "report/atomic_write_platform.h"

namespace brimvale {

Result<StagedFile> StagedFile::write(const std::filesystem::path& path, std::string_view data) {
  Result<std::filesystem::path> temp = detail::write_temp_file(path, data);
  if (!temp.ok()) return temp.error();
  return StagedFile(path, std::move(temp).value());
}

// Emptying the source's temp_ keeps its destructor from deleting the file this object now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, std::filesystem::path())) {}

StagedFile::~StagedFile() {
  if (!temp_.empty()) detail::remove_temp_file(temp_);
}

Status StagedFile::commit() {
  // After a successful commit temp_ is empty, so a second commit does nothing and reports success.
  if (temp_.empty()) return ok_status();
  Status s = detail::replace_file(temp_, path_);
  if (!s.ok()) return s;  // the destructor removes the temporary file
  temp_.clear();
  return s;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  Result<StagedFile> staged = StagedFile::write(path, data);
  if (!staged.ok()) return staged.error();
  return staged->commit();
}

}  // namespace brimvale
