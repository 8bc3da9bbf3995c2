#include "parse/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "parse/oid.h"

namespace brimvale::parse {
namespace {

// Steps over the header of a constructed element with tag t (its content
// length, definite or not, is not checked against d).
[[nodiscard]] bool enter(der::Bytes& d, der::Tag t) {
  der::Header h;
  if (!der::parse_header(d, h, true) || h.tag != t) return false;
  d = d.subspan(h.size);
  return true;
}

// Steps over one OBJECT IDENTIFIER element, which must be the given one.
[[nodiscard]] bool take_oid(der::Bytes& d, const der::Oid& oid) {
  const der::Bytes want = oid.bytes();
  if (d.size() < 2 + want.size() || d[0] != 0x06 || d[1] != want.size() || !oid.matches(d.subspan(2, want.size()))) {
    return false;
  }
  d = d.subspan(2 + want.size());
  return true;
}

}  // namespace

std::optional<KeystoreFormat> keystore_format(der::Bytes content) {
  static constexpr std::array<std::uint8_t, 4> kJks = {0xfe, 0xed, 0xfe, 0xed};
  static constexpr std::array<std::uint8_t, 4> kJceks = {0xce, 0xce, 0xce, 0xce};
  if (content.size() < 4) return std::nullopt;
  if (std::equal(kJks.begin(), kJks.end(), content.begin())) return KeystoreFormat::jks;
  if (std::equal(kJceks.begin(), kJceks.end(), content.begin())) return KeystoreFormat::jceks;
  return std::nullopt;
}

bool looks_like_pfx(der::Bytes content) {
  der::Bytes d = content;
  static constexpr std::array<std::uint8_t, 3> kVersion3 = {0x02, 0x01, 0x03};
  if (!enter(d, der::kSequence) || d.size() < kVersion3.size() ||
      !std::equal(kVersion3.begin(), kVersion3.end(), d.begin())) {
    return false;
  }
  d = d.subspan(kVersion3.size());
  return enter(d, der::kSequence) && take_oid(d, oid::kData);
}

bool looks_like_pkcs7(der::Bytes content) {
  der::Bytes d = content;
  return enter(d, der::kSequence) && take_oid(d, oid::kSignedData) && enter(d, der::context(0, true));
}

}  // namespace brimvale::parse
