/*
 * Stores a folder only when its display text does not convert back to the same path; find returns
 * that folder for the text, and a later one replaces an earlier.
 */
#include "picked_folders.h"

#include "brimvale/base/text.h"

namespace brimvale {

std::string PickedFolders::remember(const std::filesystem::path& folder) {
  std::string text = path_display_text(folder);
  if (path_from_utf8(text).native() != folder.native()) folders_[text] = folder;
  return text;
}

std::optional<std::filesystem::path> PickedFolders::find(std::string_view text) const {
  auto it = folders_.find(text);
  if (it == folders_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brimvale
