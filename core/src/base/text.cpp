/*
 * Handles UTF-8 and UTF-16 text: decoding, validation, repair, conversion between the two
 * encodings and to and from native path strings, whitespace trimming and Unicode lower-casing.
 * decode_utf8 is the single step every UTF-8 reader here goes through. It turns a malformed
 * sequence into U+FFFD, with a length that resumes at the next byte that could start a character.
 * Lower-casing looks code points up by binary search in the sorted tables from unicode_tables.inc,
 * and the capital sigma is chosen by its context.
 */
#include "brimvale/base/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <type_traits>
#include <vector>

namespace brimvale {

namespace {

// A run maps every step-th code point from first to last by adding delta. With first 0x100, step 2
// and delta 1, 0x102 becomes 0x103 while 0x101 stays.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::uint8_t step;
  std::int32_t delta;
};

// Gives the lowercase of cp as up to three code points.
struct LowerSpecial {
  char32_t cp;
  char32_t lower[3];  // 0-terminated when shorter
};

// Bounds are inclusive; tables of these must be sorted by first and must not overlap for in_ranges
// to work.
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "base/unicode_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

bool in_ranges(const CodeRange* begin, const CodeRange* end, char32_t c) {
  // upper_bound finds the first range that starts after c, so only the range before it can contain
  // c.
  const CodeRange* it = std::upper_bound(begin, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != begin && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(std::begin(kCasedRanges), std::end(kCasedRanges), c); }

bool is_case_ignorable(char32_t c) {
  return in_ranges(std::begin(kCaseIgnorableRanges), std::end(kCaseIgnorableRanges), c);
}

char32_t simple_lower(char32_t c) {
  const LowerRun* begin = std::begin(kLowerRuns);
  const LowerRun* end = std::end(kLowerRuns);
  const LowerRun* it = std::upper_bound(begin, end, c, [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == begin) return c;
  const LowerRun& r = *std::prev(it);
  // Code points past the run's end, or off its step, keep their value.
  if (c > r.last || (c - r.first) % r.step != 0) return c;
  // delta may be negative, so the sum is taken in a signed 64-bit type.
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta);
}

const LowerSpecial* special_lower(char32_t c) {
  const LowerSpecial* begin = std::begin(kLowerSpecial);
  const LowerSpecial* end = std::end(kLowerSpecial);
  // Needs kLowerSpecial sorted by cp, and returns nullptr when c has no entry.
  const LowerSpecial* it = std::lower_bound(begin, end, c, [](const LowerSpecial& s, char32_t v) { return s.cp < v; });
  return it != end && it->cp == c ? it : nullptr;
}

// Final_Sigma: a capital sigma preceded by a cased letter (skipping
// case-ignorable characters) and not followed by one lower-cases to ς.
// Case-ignorable wins over cased when a character is both, as in the
// browsers' toLowerCase.
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
  bool before = false;
  // Counts j down from i - 1 to 0; testing before the decrement keeps the unsigned index from
  // wrapping.
  for (std::size_t j = i; j-- > 0;) {
    if (is_case_ignorable(cps[j])) continue;
    before = is_cased(cps[j]);
    break;
  }
  // With nothing cased before it, as for a lone Σ, the result is σ.
  if (!before) return false;
  for (std::size_t j = i + 1; j < cps.size(); ++j) {
    if (is_case_ignorable(cps[j])) continue;
    return !is_cased(cps[j]);
  }
  // Reaching the end counts as not being followed by a cased letter.
  return true;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

}  // namespace

// Requires i < s.size(). A valid step returns the code point and its byte count: E2 82 AC builds
// 0x2, then 0x82, then 0x20AC, with length 3.
Utf8Step decode_utf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  // The second-byte window rejects overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4). Lead bytes C0, C1 and F5 and above fall to the replacement branch.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A sequence cut off by the end consumes only the bytes that are present.
    if (i + k >= s.size()) return {kReplacement, k, false};
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    // The offending byte is not counted, so the next step reads it as a new lead. "a\xE2\x82b"
    // thus decodes to a, U+FFFD, b.
    if (b < min || b > max) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, k, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// Assumes c is at most 0x10FFFF. 0x20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Each malformed sequence, as decode_utf8 measures it, becomes one U+FFFD; valid sequences are
// copied byte for byte.
std::string sanitize_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // Copy the valid prefix in one go; most texts are valid throughout.
  while (i < bytes.size()) {
    const auto step = decode_utf8(bytes, i);
    if (!step.valid) break;
    i += step.length;
  }
  std::string out(bytes.substr(0, i));
  while (i < bytes.size()) {
    const auto step = decode_utf8(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    i += step.length;
  }
  return out;
}

namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

template <typename Unit>
std::basic_string<Unit> utf8_to_utf16(std::string_view utf8) {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  std::basic_string<Unit> out;
  out.reserve(utf8.size());  // never more units than bytes: no reallocation leaves a copy behind
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = decode_utf8(utf8, i);
    i += step.length;
    // Malformed input arrives here as U+FFFD and is written as a single unit.
    if (step.cp < 0x10000) {
      out.push_back(static_cast<Unit>(step.cp));
    } else {
      // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 gives 0xF600,
      // which splits into D83D and DE00.
      out.push_back(static_cast<Unit>(0xD800 + ((step.cp - 0x10000) >> 10)));
      out.push_back(static_cast<Unit>(0xDC00 + ((step.cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

template <typename Unit>
std::string utf16_to_utf8(std::basic_string_view<Unit> utf16) {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  // Units are widened through uint16_t so a signed wchar_t cannot sign-extend.
  const auto unit = [&](std::size_t k) -> char32_t { return static_cast<std::uint16_t>(utf16[k]); };
  std::string out;
  out.reserve(utf16.size() * 3);  // enough for any UTF-16: no reallocation leaves a copy behind
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t u = unit(i);
    // A high surrogate followed by a low one combines into one code point; any unpaired surrogate
    // becomes U+FFFD.
    if (is_high_surrogate(u) && i + 1 < utf16.size() && is_low_surrogate(unit(i + 1))) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

template <typename Unit>
bool is_valid_utf16(std::basic_string_view<Unit> utf16) {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t u = static_cast<std::uint16_t>(utf16[i]);
    if (is_high_surrogate(u)) {
      // A high surrogate must be followed directly by a low one. A low surrogate reached here has
      // no high surrogate before it.
      if (i + 1 >= utf16.size() || !is_low_surrogate(static_cast<std::uint16_t>(utf16[i + 1]))) return false;
      ++i;
    } else if (is_low_surrogate(u)) {
      return false;
    }
  }
  return true;
}

template std::u16string utf8_to_utf16<char16_t>(std::string_view);
template std::string utf16_to_utf8<char16_t>(std::u16string_view);
template bool is_valid_utf16<char16_t>(std::u16string_view);
#if WCHAR_MAX <= 0xFFFF
template std::wstring utf8_to_utf16<wchar_t>(std::string_view);
template std::string utf16_to_utf8<wchar_t>(std::wstring_view);
template bool is_valid_utf16<wchar_t>(std::wstring_view);
#endif

namespace {

using NativeUnit = std::filesystem::path::value_type;

// Templates, so that only the platform's own branch is ever compiled.
template <typename Unit>
std::string native_display_text(const std::basic_string<Unit>& native) {
  if constexpr (std::is_same_v<Unit, char>) {
    return sanitize_utf8(native);  // POSIX: bytes, UTF-8 by convention
  } else {
    return utf16_to_utf8(std::basic_string_view<Unit>(native));  // Windows: UTF-16, not always well formed
  }
}

template <typename Unit>
std::basic_string<Unit> native_from_utf8(std::string_view utf8) {
  if constexpr (std::is_same_v<Unit, char>) {
    return std::string(utf8);
  } else {
    return utf8_to_utf16<Unit>(utf8);
  }
}

}  // namespace

// Returns UTF-8 for display; malformed native text shows up as U+FFFD rather than failing.
std::string path_display_text(const std::filesystem::path& p) { return native_display_text(p.native()); }

std::string native_path_display_text(const std::filesystem::path::string_type& native) {
  return native_display_text(native);
}

// On UTF-16 platforms malformed UTF-8 turns into U+FFFD. On char platforms the bytes pass through
// unchanged.
std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(native_from_utf8<NativeUnit>(utf8));
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Returns a view into utf8, so it must not outlive that text. Trimming stops at a malformed
// sequence at either end.
std::string_view trim_unicode_whitespace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const auto step = decode_utf8(utf8, begin);
    if (!step.valid || !is_unicode_whitespace(step.cp)) break;
    begin += step.length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Back up to the lead byte of the last character (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    const auto step = decode_utf8(utf8, start);
    // If the bytes found do not decode to exactly end, as with a stray continuation byte, the
    // trailing text is kept.
    if (!step.valid || start + step.length != end || !is_unicode_whitespace(step.cp)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view utf8) {
  // Pure ASCII needs only A to Z mapped, with no decoding and no table lookups.
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  // After sanitizing, every decode below is valid, so malformed input appears as U+FFFD in the
  // result.
  const std::string clean = sanitize_utf8(utf8);
  std::vector<char32_t> cps;
  cps.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    const auto step = decode_utf8(clean, i);
    cps.push_back(step.cp);
    i += step.length;
  }
  std::string out;
  // Expansions may need more than the 8 spare bytes; the string then grows as usual.
  out.reserve(clean.size() + 8);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    // Sigma is checked first because its lowercase depends on its neighbours.
    if (c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(cps, i) ? kFinalSigma : kSmallSigma);
    } else if (const LowerSpecial* sp = special_lower(c)) {
      // Stops at the 0 terminator or after three code points.
      for (char32_t l : sp->lower) {
        if (l == 0) break;
        append_utf8(out, l);
      }
    } else {
      append_utf8(out, simple_lower(c));
    }
  }
  return out;
}

}  // namespace brimvale
