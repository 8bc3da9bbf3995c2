#include "parse/pkcs7.h"

#include "parse/ber.h"
#include "parse/oid.h"

namespace brimvale::parse {
namespace {

using Kind = Pkcs7Error::Kind;

Pkcs7Error fail(Kind kind) { return Pkcs7Error{kind, {}}; }

}  // namespace

// The structure read, in the ASN.1 of RFC 5652 (CMS):
//
// ContentInfo ::= SEQUENCE {
//   contentType  ContentType,  -- OBJECT IDENTIFIER
//   content      [0] EXPLICIT ANY DEFINED BY contentType }
//
// SignedData ::= SEQUENCE {
//   version           CMSVersion,  -- INTEGER
//   digestAlgorithms  DigestAlgorithmIdentifiers,  -- SET
//   encapContentInfo  EncapsulatedContentInfo,  -- SEQUENCE
//   certificates      [0] IMPLICIT CertificateSet OPTIONAL,
//   crls              [1] IMPLICIT RevocationInfoChoices OPTIONAL,
//   signerInfos       SignerInfos }  -- SET
//
// CertificateSet ::= SET OF CertificateChoices
// CertificateChoices ::= CHOICE {
//   certificate           Certificate,  -- a SEQUENCE
//   extendedCertificate   [0] IMPLICIT ExtendedCertificate,
//   v1AttrCert            [1] IMPLICIT AttributeCertificateV1,
//   v2AttrCert            [2] IMPLICIT AttributeCertificateV2,
//   other                 [3] IMPLICIT OtherCertificateFormat }
//
// Only the outer structure of the SignedData is checked; the elements other
// than the certificate set are stepped over whole.
Result<std::vector<der::Bytes>, Pkcs7Error> read_pkcs7_certificates(der::Bytes content) {
  ber::Cursor top(content);
  ber::Cursor info;
  der::Element e;
  if (!top.read(der::kSequence, info) || !info.read_element(e) || e.tag != der::kOid || !der::valid_oid(e.content)) {
    return fail(Kind::bad_content_info);
  }
  if (!oid::kSignedData.matches(e.content)) return Pkcs7Error{Kind::not_signed_data, e.content};

  // [0] EXPLICIT SignedData, and nothing after it.
  ber::Cursor explicit_content;
  ber::Cursor signed_data;
  if (!info.read(der::context(0, true), explicit_content) || !info.empty() ||
      !explicit_content.read(der::kSequence, signed_data) || !explicit_content.empty()) {
    return fail(Kind::bad_signed_data);
  }

  ber::Cursor certificates;
  ber::Cursor crls;
  bool has_certificates = false;
  bool has_crls = false;
  if (!signed_data.read_element(e) || e.tag != der::kInteger || !signed_data.read_element(e) || e.tag != der::kSet ||
      !signed_data.read_element(e) || e.tag != der::kSequence ||
      !signed_data.read_optional(der::context(0, true), certificates, has_certificates) ||
      !signed_data.read_optional(der::context(1, true), crls, has_crls) || !signed_data.read_element(e) ||
      e.tag != der::kSet || !signed_data.empty()) {
    return fail(Kind::bad_signed_data);
  }

  std::vector<der::Bytes> out;
  while (!certificates.empty()) {
    if (!certificates.read_element(e)) return fail(Kind::bad_signed_data);
    if (e.tag == der::kSequence) {
      out.push_back(e.encoded);
    } else if (e.tag.cls != der::TagClass::context || !e.tag.constructed || e.tag.number > 3) {
      return fail(Kind::not_certificate_choice);
    }
  }
  return out;
}

}  // namespace brimvale::parse
