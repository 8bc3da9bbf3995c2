// UTF-8 stepping and UTF-16 conversion shared by the text helpers, the PFX
// password handling and the Windows halves (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brimvale/text.h"

namespace brimvale::text_detail {

struct Utf8Step {
  char32_t cp;         // U+FFFD when not valid
  std::size_t length;  // bytes consumed: the character, or the maximal invalid subpart
  bool valid;
};

// Decodes the character at s[i] (i < s.size()).
Utf8Step decode_utf8(std::string_view s, std::size_t i);

// UTF-8 to UTF-16 (char16_t, or Windows' 16-bit wchar_t); each maximal invalid
// subpart becomes U+FFFD.
template <typename Char>
std::basic_string<Char> utf8_to_utf16(std::string_view s) {
  std::basic_string<Char> out;
  out.reserve(s.size());  // never more units than bytes: no reallocation leaves a copy behind
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    i += step.length;
    if (step.cp < 0x10000) {
      out.push_back(static_cast<Char>(step.cp));
    } else {
      out.push_back(static_cast<Char>(0xD800 + ((step.cp - 0x10000) >> 10)));
      out.push_back(static_cast<Char>(0xDC00 + ((step.cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
template <typename Char>
std::string utf16_to_utf8(std::basic_string_view<Char> s) {
  auto unit = [&](std::size_t k) -> char32_t { return static_cast<std::uint16_t>(s[k]); };
  auto is_high = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto is_low = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  out.reserve(s.size() * 3);  // enough for any UTF-16: no reallocation leaves a copy behind
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t u = unit(i);
    if (is_high(u) && i + 1 < s.size() && is_low(unit(i + 1))) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace brimvale::text_detail
