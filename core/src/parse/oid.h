// Object identifiers as the content octets of their DER encoding, the form
// der::Cursor hands out: known identifiers are written out as constants and
// compared with parsed content as it is, never converted at run time. (Dotted
// text is made only to show an identifier nobody knows: der::oid_to_text.)
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "parse/der.h"

namespace brimvale::der {

// One identifier's content octets, held inline so that tables of them are
// constants: Oid{0x55, 0x04, 0x03} is 2.5.4.3.
class Oid {
 public:
  template <std::integral... Octet>
  constexpr Oid(Octet... octets) : size_(sizeof...(octets)), octets_{static_cast<std::uint8_t>(octets)...} {
    static_assert(sizeof...(Octet) >= 1 && sizeof...(Octet) <= kCapacity);
  }

  Bytes bytes() const { return Bytes(octets_.data(), size_); }
  // The content of a parsed OBJECT IDENTIFIER is this identifier.
  bool matches(Bytes content) const {
    return content.size() == size_ && std::equal(content.begin(), content.end(), octets_.begin());
  }

 private:
  static constexpr std::size_t kCapacity = 15;
  std::uint8_t size_;
  std::array<std::uint8_t, kCapacity> octets_;
};

}  // namespace brimvale::der

namespace brimvale::oid {

// PKCS #7 / CMS content types.
inline constexpr der::Oid kData{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};        // 1.2.840.113549.1.7.1
inline constexpr der::Oid kSignedData{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};  // 1.2.840.113549.1.7.2

// Public key algorithms.
inline constexpr der::Oid kRsaEncryption{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
inline constexpr der::Oid kEcPublicKey{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};                // 1.2.840.10045.2.1
inline constexpr der::Oid kDsa{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};                        // 1.2.840.10040.4.1
inline constexpr der::Oid kEd25519{0x2b, 0x65, 0x70};                                            // 1.3.101.112

// Certificate extensions.
inline constexpr der::Oid kSubjectAltName{0x55, 0x1d, 0x11};    // 2.5.29.17
inline constexpr der::Oid kBasicConstraints{0x55, 0x1d, 0x13};  // 2.5.29.19

// Name attributes.
inline constexpr der::Oid kCommonName{0x55, 0x04, 0x03};  // 2.5.4.3

}  // namespace brimvale::oid
