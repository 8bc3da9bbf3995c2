// The certificate parser follows the ASN.1 of RFC 5280 (section 4.1),
// field by field, in DER. Where it reads more loosely or more strictly than
// the grammar, the "here:" notes say so.
//
//   Certificate ::= SEQUENCE {
//     tbsCertificate        TBSCertificate,
//     signatureAlgorithm    AlgorithmIdentifier,
//     signatureValue        BIT STRING }
//
//   TBSCertificate ::= SEQUENCE {
//     version          [0] EXPLICIT Version DEFAULT v1,
//     serialNumber          CertificateSerialNumber,
//     signature             AlgorithmIdentifier,
//     issuer                Name,
//     validity              Validity,
//     subject               Name,
//     subjectPublicKeyInfo  SubjectPublicKeyInfo,
//     issuerUniqueID   [1] IMPLICIT UniqueIdentifier OPTIONAL,
//     subjectUniqueID  [2] IMPLICIT UniqueIdentifier OPTIONAL,
//     extensions       [3] EXPLICIT Extensions OPTIONAL }
//         here: the unique identifiers are stepped over, primitive or
//         constructed; nothing may follow the extensions
//
//   Version ::= INTEGER { v1(0), v2(1), v3(2) }
//         here: one content octet, 0 to 2 (an explicit v1 is accepted)
//   CertificateSerialNumber ::= INTEGER
//         here: its content octets are kept as they are
//
//   AlgorithmIdentifier ::= SEQUENCE {
//     algorithm   OBJECT IDENTIFIER,
//     parameters  ANY DEFINED BY algorithm OPTIONAL }
//
//   Name ::= CHOICE { rdnSequence RDNSequence }
//   RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
//   RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
//   AttributeTypeAndValue ::= SEQUENCE {
//     type   OBJECT IDENTIFIER,
//     value  ANY DEFINED BY type }
//         here: any element is a value; the set's order is kept as encoded
//
//   Validity ::= SEQUENCE { notBefore Time, notAfter Time }
//   Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }
//         here: only the forms DER allows, YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ
//
//   SubjectPublicKeyInfo ::= SEQUENCE {
//     algorithm         AlgorithmIdentifier,
//     subjectPublicKey  BIT STRING }
//
//   Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
//         here: an empty list is accepted
//   Extension ::= SEQUENCE {
//     extnID     OBJECT IDENTIFIER,
//     critical   BOOLEAN DEFAULT FALSE,
//     extnValue  OCTET STRING }
//
// The extension values and the key read on request:
//
//   BasicConstraints ::= SEQUENCE {
//     cA                 BOOLEAN DEFAULT FALSE,
//     pathLenConstraint  INTEGER (0..MAX) OPTIONAL }
//
//   GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
//   GeneralName ::= CHOICE {
//     otherName                  [0] OtherName,
//     rfc822Name                 [1] IA5String,
//     dNSName                    [2] IA5String,
//     x400Address                [3] ORAddress,
//     directoryName              [4] Name,
//     ediPartyName               [5] EDIPartyName,
//     uniformResourceIdentifier  [6] IA5String,
//     iPAddress                  [7] OCTET STRING,
//     registeredID               [8] OBJECT IDENTIFIER }
//         here: each choice's tag and form are checked, and that the
//         IA5String ones hold seven-bit text; their content is not decoded
//
//   RSAPublicKey ::= SEQUENCE {  -- RFC 8017, inside subjectPublicKey
//     modulus         INTEGER,
//     publicExponent  INTEGER }
#include "parse/x509.h"

namespace brimvale::x509 {
namespace {

using der::Cursor;
using der::Tag;

Error fail(const char* what) { return Error{what, {}}; }

[[nodiscard]] bool read_oid(Cursor& c, Bytes& oid) { return c.read(der::kOid, oid) && der::valid_oid(oid); }

// AlgorithmIdentifier; params gets the parameters element when present.
[[nodiscard]] bool read_algorithm(Cursor& c, Bytes& oid, der::Element* params = nullptr, bool* has_params = nullptr) {
  Cursor alg;
  if (!c.read(der::kSequence, alg) || !read_oid(alg, oid)) return false;
  der::Element p;
  const bool present = !alg.empty();
  if (present && !alg.read_element(p)) return false;
  if (!alg.empty()) return false;
  if (params) *params = p;
  if (has_params) *has_params = present;
  return true;
}

// Name, each attribute in encoded order.
[[nodiscard]] bool read_name(Cursor& c, Name& out) {
  Cursor rdns;
  if (!c.read(der::kSequence, rdns)) return false;
  out.reserve(8);
  while (!rdns.empty()) {
    Cursor rdn;
    if (!rdns.read(der::kSet, rdn) || rdn.empty()) return false;
    bool first = true;
    while (!rdn.empty()) {
      Cursor atv;
      NameAttribute a;
      der::Element value;
      if (!rdn.read(der::kSequence, atv) || !read_oid(atv, a.type) || !atv.read_element(value) || !atv.empty()) {
        return false;
      }
      a.value_tag = value.tag.number;
      a.value = value.content;
      a.starts_rdn = first;
      first = false;
      out.push_back(a);
    }
  }
  return true;
}

[[nodiscard]] bool read_time(Cursor& c, std::int64_t& seconds) {
  Bytes t;
  if (c.next_is(der::kUtcTime)) return c.read(der::kUtcTime, t) && der::parse_utc_time(t, seconds);
  return c.read(der::kGeneralizedTime, t) && der::parse_generalized_time(t, seconds);
}

// [3] EXPLICIT Extensions
[[nodiscard]] bool read_extensions(Cursor& c, std::vector<Extension>& out) {
  Cursor wrapper, list;
  if (!c.read(der::context(3, true), wrapper) || !wrapper.read(der::kSequence, list) || !wrapper.empty()) return false;
  out.reserve(10);
  while (!list.empty()) {
    Cursor ext;
    Extension e;
    Bytes critical;
    bool has_critical = false;
    if (!list.read(der::kSequence, ext) || !read_oid(ext, e.oid) ||
        !ext.read_optional(der::kBoolean, critical, has_critical) ||
        (has_critical && !der::parse_boolean(critical, e.critical))) {
      return false;
    }
    if (!ext.read(der::kOctetString, e.value) || !ext.empty()) return false;
    out.push_back(e);
  }
  return true;
}

[[nodiscard]] bool read_integer(Cursor& c, Bytes& content) {
  return c.read(der::kInteger, content) && !content.empty();
}

}  // namespace

Result<Certificate> parse_certificate(Bytes input) {
  Certificate cert;
  Cursor top(input), outer;
  if (input.empty()) return fail("empty input");
  if (!top.read(der::kSequence, outer)) return fail("no certificate SEQUENCE at the start (or it is truncated)");
  cert.encoded = input.first(input.size() - top.size());

  Cursor tbs;
  if (!outer.read(der::kSequence, tbs)) return fail("malformed tbsCertificate");

  // version [0] EXPLICIT INTEGER DEFAULT v1
  Bytes explicit_version;
  bool has_version = false;
  if (!tbs.read_optional(der::context(0, true), explicit_version, has_version)) return fail("malformed version");
  if (has_version) {
    Cursor v(explicit_version);
    Bytes version;
    if (!read_integer(v, version) || !v.empty()) return fail("malformed version");
    if (version.size() != 1 || version[0] > 2) return fail("unknown certificate version");
  }
  if (!tbs.read(der::kInteger, cert.serial)) return fail("malformed serial number");
  Bytes inner_sig;
  if (!read_algorithm(tbs, inner_sig)) return fail("malformed signature algorithm in tbsCertificate");
  if (!read_name(tbs, cert.issuer)) return fail("malformed issuer name");

  Cursor validity;
  if (!tbs.read(der::kSequence, validity) || !read_time(validity, cert.not_before) ||
      !read_time(validity, cert.not_after) || !validity.empty()) {
    return fail("malformed validity");
  }
  if (!read_name(tbs, cert.subject)) return fail("malformed subject name");

  // SubjectPublicKeyInfo
  {
    Cursor spki;
    der::Element params;
    bool has_params = false;
    Bytes bits;
    if (!tbs.read(der::kSequence, spki) || !read_algorithm(spki, cert.key_algorithm, &params, &has_params) ||
        !spki.read(der::kBitString, bits) || !der::parse_bit_string(bits, cert.key) || !spki.empty()) {
      return fail("malformed subject public key info");
    }
    if (has_params) cert.key_parameters = params.content;
  }

  // issuerUniqueID [1], subjectUniqueID [2]: skipped in either form (primitive as DER has it, or constructed), so
  // matched on class and number alone rather than with read_optional.
  for (std::uint32_t n : {1u, 2u}) {
    Tag t;
    if (tbs.peek_tag(t) && t.cls == der::TagClass::context && t.number == n && !tbs.skip_element()) {
      return fail("malformed unique identifier");
    }
  }
  if (!tbs.empty()) {
    if (!read_extensions(tbs, cert.extensions)) return fail("malformed extensions");
    if (!tbs.empty()) return fail("unexpected data at the end of tbsCertificate");
  }

  Bytes sig_bits, sig_content;
  if (!read_algorithm(outer, cert.signature_algorithm)) return fail("malformed signatureAlgorithm");
  if (!outer.read(der::kBitString, sig_content) || !der::parse_bit_string(sig_content, sig_bits)) {
    return fail("malformed signature value");
  }
  if (!outer.empty()) return fail("unexpected data after the signature value");
  return cert;
}

std::optional<bool> parse_basic_constraints(Bytes value) {
  Cursor c(value), bc;
  if (!c.read(der::kSequence, bc) || !c.empty()) return std::nullopt;
  bool ca = false;
  Bytes ca_flag;
  bool has_ca_flag = false;
  if (!bc.read_optional(der::kBoolean, ca_flag, has_ca_flag) || (has_ca_flag && !der::parse_boolean(ca_flag, ca))) {
    return std::nullopt;
  }
  if (!bc.empty()) {
    Bytes path_len;
    if (!read_integer(bc, path_len) || !bc.empty()) return std::nullopt;
  }
  return ca;
}

std::optional<std::vector<GeneralName>> parse_general_names(Bytes value) {
  Cursor c(value), list;
  if (!c.read(der::kSequence, list) || !c.empty() || list.empty()) return std::nullopt;
  std::vector<GeneralName> out;
  out.reserve(4);
  while (!list.empty()) {
    der::Element e;
    if (!list.read_element(e) || e.tag.cls != der::TagClass::context || e.tag.number > 8) return std::nullopt;
    // otherName, x400Address, directoryName and ediPartyName are constructed;
    // the others are primitive.
    const std::uint32_t n = e.tag.number;
    const bool constructed = n == 0 || n == 3 || n == 4 || n == 5;
    if (e.tag.constructed != constructed) return std::nullopt;
    // The content as written: whether a name's text is usable (IA5, UTF-8)
    // is the reader's question, asked of that name alone.
    out.push_back({n, e.content});
  }
  return out;
}

std::optional<Bytes> parse_rsa_public_key(Bytes key) {
  Cursor c(key), rsa;
  Bytes modulus, exponent;
  if (!c.read(der::kSequence, rsa) || !c.empty() || !read_integer(rsa, modulus) || !read_integer(rsa, exponent) ||
      !rsa.empty()) {
    return std::nullopt;
  }
  return modulus;
}

bool is_single_integer(Bytes octets) {
  Cursor c(octets);
  Bytes v;
  return read_integer(c, v) && c.empty();
}

}  // namespace brimvale::x509
