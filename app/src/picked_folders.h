// Folders that the window's folder dialog handed to the page. The page knows
// a folder only by its display text, and a name that is not valid Unicode
// shows with U+FFFD in it: that text names no folder on disk. So the shell
// remembers the real folder behind every such text it handed out, and
// start_scan maps the page's text back to it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale {

class PickedFolders {
 public:
  // Remembers a chosen folder; returns the text to hand to the page.
  std::string remember(const std::filesystem::path& folder);

  // The folder behind a text the page sent back, when that text was handed
  // out for a folder it cannot name itself; otherwise nothing (the text is
  // the path). Of two folders shown with the same text, the later one.
  std::optional<std::filesystem::path> find(std::string_view text) const;

 private:
  std::map<std::string, std::filesystem::path, std::less<>> folders_;
};

}  // namespace brimvale
