// The per-user data folder on Linux and other POSIX systems, after the XDG
// base directory rules: $XDG_DATA_HOME, else $HOME/.local/share.

#include <cstdlib>
#include <string_view>

#include "request.h"

namespace brimvale {

Result<std::filesystem::path> user_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return Error{"could not determine the user data directory", ""};
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "Tarnholt" / "Brimvale";
}

}  // namespace brimvale
