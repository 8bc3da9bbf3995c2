#include "parse/x509.h"

namespace brimvale::x509 {
namespace {

using der::Cursor;
using der::Tag;

Error fail(const char* what) { return Error{what, {}}; }

bool read_oid(Cursor& c, Bytes& oid) { return c.read(der::kOid, oid) && der::valid_oid(oid); }

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
bool read_algorithm(Cursor& c, Bytes& oid, der::Element* params = nullptr, bool* has_params = nullptr) {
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

// Name ::= SEQUENCE OF RelativeDistinguishedName
// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
// AttributeTypeAndValue ::= SEQUENCE { type OID, value ANY }
bool read_name(Cursor& c, Name& out) {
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

bool read_time(Cursor& c, std::int64_t& seconds) {
  Bytes t;
  if (c.next_is(der::kUtcTime)) return c.read(der::kUtcTime, t) && der::parse_utc_time(t, seconds);
  return c.read(der::kGeneralizedTime, t) && der::parse_generalized_time(t, seconds);
}

// Extension ::= SEQUENCE { extnID OID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
bool read_extensions(Cursor& c, std::vector<Extension>& out) {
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

bool read_integer(Cursor& c, Bytes& content) { return c.read(der::kInteger, content) && !content.empty(); }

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

  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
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

  // issuerUniqueID [1] IMPLICIT UniqueIdentifier OPTIONAL,
  // subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL
  // Skipped in either form (primitive as DER has it, or constructed), so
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
  // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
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
  // GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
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
    if (n == 1 || n == 2 || n == 6) {
      // IA5String: seven-bit text only.
      for (std::uint8_t b : e.content) {
        if (b >= 0x80) return std::nullopt;
      }
    }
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
