// Display text of Windows paths: the native form is UTF-16, possibly with
// unpaired surrogates (NTFS names are arbitrary 16-bit sequences).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "brimvale/text.h"
#include "wide_text_win.h"

namespace brimvale {
namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string wide_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = static_cast<char16_t>(text[i]);
    if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
      const char32_t low = static_cast<char16_t>(text[++i]);
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::wstring utf8_to_wide(std::string_view text) {
  // sanitize_utf8 settles every invalid sequence, so the decoder below only
  // meets well-formed UTF-8.
  const std::string clean = sanitize_utf8(text);
  std::wstring out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    const auto b = static_cast<std::uint8_t>(clean[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < clean.size(); ++k) {
      c = (c << 6) | (static_cast<std::uint8_t>(clean[i + k]) & 0x3F);
    }
    append_utf16(out, c);
    i += n;
  }
  return out;
}

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = static_cast<char16_t>(text[i]);
    if (is_high_surrogate(u)) {
      if (i + 1 >= text.size() || !is_low_surrogate(static_cast<char16_t>(text[i + 1]))) return false;
      ++i;
    } else if (is_low_surrogate(u)) {
      return false;
    }
  }
  return true;
}

std::string path_display_text(const std::filesystem::path& p) { return wide_to_utf8(p.native()); }

}  // namespace brimvale
