// UTF-8 stepping shared by the text helpers (internal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::text_detail {

struct Utf8Step {
  char32_t cp;         // U+FFFD when not valid
  std::size_t length;  // bytes consumed: the character, or the maximal invalid subpart
  bool valid;
};

// Decodes the character at s[i] (i < s.size()).
Utf8Step decode_utf8(std::string_view s, std::size_t i);

}  // namespace brimvale::text_detail
