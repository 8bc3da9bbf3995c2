#include "parse/pkcs7.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "parse/ber.h"

namespace brimvale::parse {
namespace {

constexpr std::array<std::uint8_t, 9> kSignedData = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};

Error bad_content_info() { return Error{"malformed PKCS#7: the ContentInfo is truncated or malformed", {}}; }
Error bad_signed_data() { return Error{"malformed PKCS#7: the SignedData is truncated or malformed", {}}; }

}  // namespace

Result<std::vector<der::Bytes>> read_pkcs7_certificates(der::Bytes content) {
  ber::Cursor top(content);
  ber::Cursor info;
  der::Element e;
  if (!top.read(der::kSequence, info) || !info.read_element(e) || e.tag != der::kOid || !der::valid_oid(e.content)) {
    return bad_content_info();
  }
  if (!std::equal(e.content.begin(), e.content.end(), kSignedData.begin(), kSignedData.end())) {
    return Error{"PKCS#7 content type " + der::oid_to_text(e.content) + " is not signedData", {}};
  }

  // [0] EXPLICIT SignedData, and nothing after it.
  ber::Cursor explicit_content;
  ber::Cursor signed_data;
  if (!info.read(der::context(0, true), explicit_content) || !info.empty() ||
      !explicit_content.read(der::kSequence, signed_data) || !explicit_content.empty()) {
    return bad_signed_data();
  }

  // SignedData ::= SEQUENCE { version, digestAlgorithms SET, encapContentInfo,
  //   certificates [0] IMPLICIT OPTIONAL, crls [1] IMPLICIT OPTIONAL, signerInfos SET }
  ber::Cursor certificates;
  ber::Cursor crls;
  bool has_certificates = false;
  bool has_crls = false;
  if (!signed_data.read_element(e) || e.tag != der::kInteger || !signed_data.read_element(e) || e.tag != der::kSet ||
      !signed_data.read_element(e) || e.tag != der::kSequence ||
      !signed_data.read_optional(der::context(0, true), certificates, has_certificates) ||
      !signed_data.read_optional(der::context(1, true), crls, has_crls) || !signed_data.read_element(e) ||
      e.tag != der::kSet || !signed_data.empty()) {
    return bad_signed_data();
  }

  // CertificateChoices: a Certificate (a SEQUENCE) or [0]..[3] IMPLICIT for
  // the extended, attribute and other certificate formats.
  std::vector<der::Bytes> out;
  while (!certificates.empty()) {
    if (!certificates.read_element(e)) return bad_signed_data();
    if (e.tag == der::kSequence) {
      out.push_back(e.encoded);
    } else if (e.tag.cls != der::TagClass::context || !e.tag.constructed || e.tag.number > 3) {
      return Error{"malformed PKCS#7: the certificate set holds an element that is no certificate choice", {}};
    }
  }
  return out;
}

}  // namespace brimvale::parse
