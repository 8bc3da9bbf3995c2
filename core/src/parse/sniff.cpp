#include "parse/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace brimvale::parse {
namespace {

// The identifier octet 0x06, length 9, then 1.2.840.113549.1.7.{last}.
constexpr std::array<std::uint8_t, 10> kPkcs7TypePrefix = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07};

// Steps over the header of a constructed element with tag t (its content
// length, definite or not, is not checked against d).
bool enter(der::Bytes& d, der::Tag t) {
  der::Header h;
  if (!der::parse_header(d, h, true) || h.tag != t) return false;
  d = d.subspan(h.size);
  return true;
}

// The content type OID of a PKCS#7 ContentInfo, 1.2.840.113549.1.7.{last}.
bool take_pkcs7_type(der::Bytes& d, std::uint8_t last) {
  if (d.size() < kPkcs7TypePrefix.size() + 1 ||
      !std::equal(kPkcs7TypePrefix.begin(), kPkcs7TypePrefix.end(), d.begin()) || d[kPkcs7TypePrefix.size()] != last) {
    return false;
  }
  d = d.subspan(kPkcs7TypePrefix.size() + 1);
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
  return enter(d, der::kSequence) && take_pkcs7_type(d, 0x01);
}

bool looks_like_pkcs7(der::Bytes content) {
  der::Bytes d = content;
  return enter(d, der::kSequence) && take_pkcs7_type(d, 0x02) && enter(d, der::context(0, true));
}

}  // namespace brimvale::parse
