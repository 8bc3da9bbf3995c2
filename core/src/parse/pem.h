// Finds the CERTIFICATE blocks, and on request the PKCS#7 blocks, of PEM text
// anywhere in a byte buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brimvale::parse {

// The decoded body of every "-----BEGIN CERTIFICATE-----" ...
// "-----END CERTIFICATE-----" block, in file order. Between the markers the
// ASCII whitespace bytes SP, HT, LF, FF and CR are dropped and the rest must
// be strict Base64; a block that fails to decode is left out, an empty body
// gives an empty block. A begin marker without an end marker ends the scan.
std::vector<std::vector<std::uint8_t>> scan_pem_certificates(std::span<const std::uint8_t> content);

// What every PEM block of any label starts with.
inline constexpr std::string_view kPemBeginCore = "-----BEGIN ";

// Whether the text holds a "-----BEGIN CERTIFICATE-----" marker.
bool has_pem_certificate_marker(std::span<const std::uint8_t> content);

// The labels a PKCS#7 / CMS block carries: "-----BEGIN {label}-----" ...
// "-----END {label}-----".
inline constexpr std::string_view kPemPkcs7Labels[] = {"PKCS7", "PKCS #7 SIGNED DATA", "CMS"};

// The decoded body of every block with one of the PKCS#7 labels, in file
// order, under the rules of scan_pem_certificates; a block ends at the first
// end marker of its own label.
std::vector<std::vector<std::uint8_t>> scan_pem_pkcs7(std::span<const std::uint8_t> content);

}  // namespace brimvale::parse
