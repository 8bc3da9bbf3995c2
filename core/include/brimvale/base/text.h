// Unicode text, the one place the engine and the program handle encodings:
// UTF-8 decoding, validation and encoding; UTF-16 to and from UTF-8; display
// text for byte strings and paths, and paths from UTF-8 text; White_Space
// trimming and full lower-casing.
//
// Well-formed UTF-8 throughout means no overlong forms, no surrogates and
// nothing above U+10FFFF. Where text is repaired, every maximal invalid
// subpart of UTF-8 (and every unpaired surrogate of UTF-16) becomes U+FFFD.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brimvale {

// One character of UTF-8 text, as decode_utf8 read it.
struct Utf8Step {
  char32_t cp;         // U+FFFD when not valid
  std::size_t length;  // bytes consumed: the character, or the maximal invalid subpart (at least 1)
  bool valid;
};

// Decodes the character at s[i] (i < s.size()).
Utf8Step decode_utf8(std::string_view s, std::size_t i);

// True when the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Bytes as UTF-8 text, repaired.
std::string sanitize_utf8(std::string_view bytes);

// UTF-16 text in 16-bit code units: Unit is char16_t, or wchar_t on Windows
// (where it is 16 bits and every system text is UTF-16). No terminating zero
// is added.
template <typename Unit>
std::basic_string<Unit> utf8_to_utf16(std::string_view utf8);
template <typename Unit>
std::string utf16_to_utf8(std::basic_string_view<Unit> utf16);
// True when the text holds no unpaired surrogate.
template <typename Unit>
bool is_valid_utf16(std::basic_string_view<Unit> utf16);

// A path as the user sees it: UTF-8, repaired (invalid UTF-8 bytes on POSIX,
// unpaired surrogates on Windows).
std::string path_display_text(const std::filesystem::path& p);
// The same for a path held as the platform's native string.
std::string native_path_display_text(const std::filesystem::path::string_type& native);

// The path a UTF-8 text names: its bytes on POSIX, its UTF-16 form on Windows
// (where a plain std::string would be read in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view utf8);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// Full Unicode lower-casing (SpecialCasing included, so U+0130 becomes two
// code points) of valid UTF-8 text.
std::string unicode_lower(std::string_view utf8);

}  // namespace brimvale
