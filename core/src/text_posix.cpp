#include "brimvale/text.h"

namespace brimvale {

// POSIX paths are byte strings; show them as UTF-8 with U+FFFD for bytes that
// do not decode.
std::string path_display_text(const std::filesystem::path& p) { return sanitize_utf8(p.native()); }

}  // namespace brimvale
