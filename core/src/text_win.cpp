// Display text of Windows paths: the native form is UTF-16, possibly with
// unpaired surrogates (NTFS names are arbitrary 16-bit sequences).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "brimvale/text.h"
#include "text_utf8.h"
#include "wide_text_win.h"

namespace brimvale {
namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string wide_to_utf8(std::wstring_view text) { return text_detail::utf16_to_utf8(text); }

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid subsequence.
std::wstring utf8_to_wide(std::string_view text) { return text_detail::utf8_to_utf16<wchar_t>(text); }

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
