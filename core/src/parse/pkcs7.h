// PKCS#7 / CMS certificate bundles: the certificate set of a SignedData
// (`openssl crl2pkcs7` output, .p7b/.p7c exports, signed messages). DER and
// BER with indefinite lengths are both read; nothing is verified.
#pragma once

#include <vector>

#include "brimvale/base/result.h"
#include "parse/der.h"

namespace brimvale::parse {

// ContentInfo { contentType signedData (1.2.840.113549.1.7.2), [0] SignedData }
// in, the encoding of every Certificate of the SignedData's
// `certificates [0] IMPLICIT` set out, in encoded order, each aliasing the
// input. The other choices of the set (extended and attribute certificates,
// other formats) are left out; a SignedData without the set yields none.
// Bytes after the ContentInfo are ignored. Errors:
//   "malformed PKCS#7: the ContentInfo is truncated or malformed"
//   "PKCS#7 content type {dotted OID} is not signedData"
//   "malformed PKCS#7: the SignedData is truncated or malformed"
//   "malformed PKCS#7: the certificate set holds an element that is no certificate choice"
Result<std::vector<der::Bytes>> read_pkcs7_certificates(der::Bytes content);

}  // namespace brimvale::parse
