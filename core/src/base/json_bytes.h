// Finding the next byte that matters in JSON text eight bytes at a time:
// most of a large document is the inside of strings and indentation, which
// the readers pass over without looking at each byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brimvale::json {
namespace bytes {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// High bit set in each byte of `x` equal to `c` (exact up to the first such
// byte, which is all the callers look at).
constexpr std::uint64_t equal(std::uint64_t x, unsigned char c) {
  const std::uint64_t v = x ^ (kOnes * c);
  return (v - kOnes) & ~v & kHigh;
}
// ... below 0x20, or 0x80 and above.
constexpr std::uint64_t control_or_high(std::uint64_t x) { return ((x - kOnes * 0x20) & ~x & kHigh) | (x & kHigh); }

// The first position at or after `at` where `hit` marks a byte, or s.size().
template <typename Hit, typename Byte>
std::size_t find(std::string_view s, std::size_t at, Hit hit, Byte byte) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= s.size(); at += 8) {
      std::uint64_t x;
      std::memcpy(&x, s.data() + at, 8);
      if (const std::uint64_t m = hit(x); m != 0) return at + static_cast<std::size_t>(std::countr_zero(m)) / 8;
    }
  }
  for (; at < s.size(); ++at) {
    if (byte(static_cast<unsigned char>(s[at]))) return at;
  }
  return s.size();
}

}  // namespace bytes

// A quote, a backslash, a control character or a byte of a multi-byte
// character: where a run of plain string characters ends.
inline std::size_t plain_run_end(std::string_view s, std::size_t at) {
  return bytes::find(
      s, at, [](std::uint64_t x) { return bytes::equal(x, '"') | bytes::equal(x, '\\') | bytes::control_or_high(x); },
      [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; });
}

// A quote or a backslash: where the inside of a string may end.
inline std::size_t quote_or_backslash(std::string_view s, std::size_t at) {
  return bytes::find(
      s, at, [](std::uint64_t x) { return bytes::equal(x, '"') | bytes::equal(x, '\\'); },
      [](unsigned char c) { return c == '"' || c == '\\'; });
}

// A quote or a bracket: what changes the nesting outside strings.
inline std::size_t quote_or_bracket(std::string_view s, std::size_t at) {
  return bytes::find(
      s, at,
      [](std::uint64_t x) {
        return bytes::equal(x, '"') | bytes::equal(x, '{') | bytes::equal(x, '}') | bytes::equal(x, '[') |
               bytes::equal(x, ']');
      },
      [](unsigned char c) { return c == '"' || c == '{' || c == '}' || c == '[' || c == ']'; });
}

}  // namespace brimvale::json
