// Strict standard Base64 (RFC 4648 section 4): the input is exactly groups of
// four symbols, "=" padding only at the very end, and the bits of the last
// symbol that carry no data are zero. No whitespace is accepted here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brimvale::parse {

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view in);

}  // namespace brimvale::parse
