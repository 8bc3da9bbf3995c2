// Finds the CERTIFICATE blocks of PEM text anywhere in a byte buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brimvale::parse {

inline constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

// The decoded body of every block, in file order. Between the markers the
// ASCII whitespace bytes SP, HT, LF, FF and CR are dropped and the rest must
// be strict Base64; a block that fails to decode is left out, an empty body
// gives an empty block. A begin marker without an end marker ends the scan.
std::vector<std::vector<std::uint8_t>> scan_pem_certificates(std::span<const std::uint8_t> content);

}  // namespace brimvale::parse
