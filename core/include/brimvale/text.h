// Unicode text helpers shared by the engine and the window: display text for
// byte strings and paths, White_Space trimming and full lower-casing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brimvale {

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Bytes as UTF-8 text; every maximal invalid subsequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// A path as the user sees it: UTF-8, U+FFFD for whatever is not valid
// Unicode (invalid UTF-8 bytes on POSIX, unpaired surrogates on Windows).
std::string path_display_text(const std::filesystem::path& p);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// Full Unicode lower-casing (SpecialCasing included, so U+0130 becomes two
// code points) of valid UTF-8 text.
std::string unicode_lower(std::string_view utf8);

}  // namespace brimvale
