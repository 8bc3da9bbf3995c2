// X.509 certificate parsing on top of the DER reader. The parsed form aliases
// the input bytes: it is valid only while they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brimvale/base/result.h"
#include "parse/der.h"

namespace brimvale::x509 {

using der::Bytes;

// One attribute of a distinguished name.
struct NameAttribute {
  Bytes type;               // OID content octets
  std::uint32_t value_tag;  // ASN.1 tag number of the value
  Bytes value;              // its content octets
  bool starts_rdn;          // first attribute of its relative distinguished name
};

// Attributes in encoded order; an empty list is an empty name.
using Name = std::vector<NameAttribute>;

struct Extension {
  Bytes oid;  // content octets
  bool critical = false;
  Bytes value;  // content of extnValue
};

struct Certificate {
  Bytes encoded;  // the whole outer SEQUENCE: tag, length and content octets
  Bytes serial;   // INTEGER content octets as encoded
  Name issuer;
  Name subject;
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
  Bytes key_algorithm;                  // OID content octets
  std::optional<Bytes> key_parameters;  // content octets of the parameters element, when present
  Bytes key;                            // subjectPublicKey bits
  std::vector<Extension> extensions;    // encoded order
  Bytes signature_algorithm;            // OID content octets of the outer signatureAlgorithm
};

// Parses one certificate from the start of der; bytes after its outer
// SEQUENCE are ignored. The error message names what was wrong.
Result<Certificate> parse_certificate(Bytes der);

// basicConstraints extnValue: the cA flag, or nullopt when it does not decode.
std::optional<bool> parse_basic_constraints(Bytes value);

struct GeneralName {
  std::uint32_t kind;  // context tag number: 1 rfc822Name, 2 dNSName, 7 iPAddress...
  Bytes content;
};
// subjectAltName extnValue: the general names in order, or nullopt when it does not decode.
std::optional<std::vector<GeneralName>> parse_general_names(Bytes value);

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }: the
// modulus content octets, or nullopt.
std::optional<Bytes> parse_rsa_public_key(Bytes key);

// The octets hold exactly one DER INTEGER.
bool is_single_integer(Bytes octets);

}  // namespace brimvale::x509
