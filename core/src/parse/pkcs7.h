// PKCS#7 / CMS certificate bundles: the certificate set of a SignedData
// (`openssl crl2pkcs7` output, .p7b/.p7c exports, signed messages). DER and
// BER with indefinite lengths are both read; nothing is verified.
#pragma once

#include <vector>

#include "brimvale/base/result.h"
#include "parse/der.h"

namespace brimvale::parse {

// Why a bundle could not be read.
struct Pkcs7Error {
  enum class Kind {
    bad_content_info,       // the ContentInfo is truncated or malformed
    not_signed_data,        // its content type is another one
    bad_signed_data,        // the SignedData is truncated or malformed
    not_certificate_choice  // the certificate set holds an element of no CertificateChoices form
  };
  Kind kind = Kind::bad_content_info;
  der::Bytes content_type;  // not_signed_data: the content type's OID content octets, aliasing the input
};

// ContentInfo { contentType signedData (1.2.840.113549.1.7.2), [0] SignedData }
// in, the encoding of every Certificate of the SignedData's
// `certificates [0] IMPLICIT` set out, in encoded order, each aliasing the
// input. The other choices of the set (extended and attribute certificates,
// other formats) are left out; a SignedData without the set yields none.
// Bytes after the ContentInfo are ignored.
Result<std::vector<der::Bytes>, Pkcs7Error> read_pkcs7_certificates(der::Bytes content);

}  // namespace brimvale::parse
