// The page assets and the window icon, compiled into the executable by
// cmake/embed_assets.cmake from app/ui/* and icons/32x32.png.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimvale {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html"
  const unsigned char* data;
  std::size_t size;
};

// The asset served under `path`, or nullptr.
const Asset* find_asset(std::string_view path);

// The 32 x 32 RGBA window icon as PNG bytes.
struct EmbeddedBytes {
  const unsigned char* data;
  std::size_t size;
};
EmbeddedBytes window_icon_png();

}  // namespace brimvale
