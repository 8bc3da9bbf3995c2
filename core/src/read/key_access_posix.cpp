#include <sys/stat.h>

#include <cstdio>

#include "read/key_access.h"

namespace brimvale {

std::optional<std::string> readable_by_others(const std::filesystem::path::string_type& native,
                                              std::optional<std::uint32_t> mode) {
  if (!mode) {
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) return std::nullopt;
    mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  }
  if ((*mode & S_IROTH) == 0) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(*mode & 07777));
  return "every user (mode " + std::string(text) + ")";
}

}  // namespace brimvale
