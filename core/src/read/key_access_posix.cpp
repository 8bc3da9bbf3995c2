#include <sys/stat.h>

#include <cstdio>

#include "read/key_access.h"

namespace brimvale {

std::optional<std::string> readable_by_others(const std::filesystem::path::string_type& native) {
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return std::nullopt;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "every user (mode " + std::string(mode) + ")";
}

}  // namespace brimvale
