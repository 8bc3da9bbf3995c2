/*
 * Decodes strict Base64 four symbols at a time through a 256-entry lookup table, and returns
 * nullopt at the first broken length, symbol or padding rule.
 */
#include "parse/base64.h"

#include <array>

namespace brimvale::parse {
namespace {

constexpr std::uint8_t kInvalid = 0xff;

// Every byte outside the alphabet, '=' included, maps to kInvalid, so padding is accepted only
// where the decoder tests for it.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t value_of(char c) { return kTable[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Each group gives at most three bytes, and padding only lowers that.
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    const std::uint8_t a = value_of(in[i]), b = value_of(in[i + 1]);
    if (a == kInvalid || b == kInvalid) return std::nullopt;
    // The first byte takes a's six bits and b's top two.
    out.push_back(static_cast<std::uint8_t>(a << 2 | b >> 4));
    // '=' is tested before value_of because the table marks it invalid; "Zh==" fails below because
    // h leaves a low bit set.
    if (in[i + 2] == '=') {
      // "xx==": one byte; the low four bits of the second symbol are unused.
      if (!last || in[i + 3] != '=' || (b & 0x0f) != 0) return std::nullopt;
      break;
    }
    const std::uint8_t c = value_of(in[i + 2]);
    if (c == kInvalid) return std::nullopt;
    // The second byte takes b's low four bits and c's top four.
    out.push_back(static_cast<std::uint8_t>((b & 0x0f) << 4 | c >> 2));
    if (in[i + 3] == '=') {
      // "xxx=": two bytes; the low two bits of the third symbol are unused.
      if (!last || (c & 0x03) != 0) return std::nullopt;
      break;
    }
    const std::uint8_t d = value_of(in[i + 3]);
    if (d == kInvalid) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((c & 0x03) << 6 | d));
  }
  return out;
}

}  // namespace brimvale::parse
