// The platform's PKCS#12 import: bytes and one password in, the DER of every
// certificate in the container (in a stable order) out, or nullopt when the
// password does not open it or the bytes are no PKCS#12 container.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimvale {

// password: UTF-16 without the terminating zero (the call adds it).
std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import(std::span<const std::uint8_t> data,
                                                                 const std::u16string& password);

}  // namespace brimvale
