#include "brimvale/read/summary.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimvale/base/sha256.h"
#include "brimvale/base/text.h"
#include "parse/oid.h"
#include "parse/x509.h"

namespace brimvale {
namespace {

using x509::Bytes;

constexpr std::string_view kInvalidName = "<X509Error: Invalid X.509 name>";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// ---- fixed tables, keyed by the OID's content octets ----------------------

struct OidName {
  der::Oid oid;
  std::string_view text;
};

const OidName* find(std::span<const OidName> table, Bytes oid) {
  for (const OidName& e : table) {
    if (e.oid.matches(oid)) return &e;
  }
  return nullptr;
}

// The abbreviations come first, then the X.520 / PKCS #9 short names.
constexpr OidName kAttributeNames[] = {
    {oid::kCommonName, "CN"},                                                         // 2.5.4.3
    {{0x55, 0x04, 0x06}, "C"},                                                        // 2.5.4.6
    {{0x55, 0x04, 0x0a}, "O"},                                                        // 2.5.4.10
    {{0x55, 0x04, 0x0b}, "OU"},                                                       // 2.5.4.11
    {{0x55, 0x04, 0x07}, "L"},                                                        // 2.5.4.7
    {{0x55, 0x04, 0x08}, "ST"},                                                       // 2.5.4.8
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x19}, "DC"},             // 0.9.2342.19200300.100.1.25
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01}, "Email"},                // 1.2.840.113549.1.9.1
    {{0x55, 0x04, 0x00}, "objectClass"},                                              // 2.5.4.0
    {{0x55, 0x04, 0x01}, "aliasedEntryName"},                                         // 2.5.4.1
    {{0x55, 0x04, 0x02}, "knowledgeInformation"},                                     // 2.5.4.2
    {{0x55, 0x04, 0x04}, "surname"},                                                  // 2.5.4.4
    {{0x55, 0x04, 0x05}, "serialNumber"},                                             // 2.5.4.5
    {{0x55, 0x04, 0x09}, "streetAddress"},                                            // 2.5.4.9
    {{0x55, 0x04, 0x0c}, "title"},                                                    // 2.5.4.12
    {{0x55, 0x04, 0x0d}, "description"},                                              // 2.5.4.13
    {{0x55, 0x04, 0x0e}, "searchGuide"},                                              // 2.5.4.14
    {{0x55, 0x04, 0x0f}, "businessCategory"},                                         // 2.5.4.15
    {{0x55, 0x04, 0x10}, "postalAddress"},                                            // 2.5.4.16
    {{0x55, 0x04, 0x11}, "postalCode"},                                               // 2.5.4.17
    {{0x55, 0x04, 0x12}, "postOfficeBox"},                                            // 2.5.4.18
    {{0x55, 0x04, 0x13}, "physicalDeliveryOfficeName"},                               // 2.5.4.19
    {{0x55, 0x04, 0x14}, "telephoneNumber"},                                          // 2.5.4.20
    {{0x55, 0x04, 0x15}, "telexNumber"},                                              // 2.5.4.21
    {{0x55, 0x04, 0x16}, "teletexTerminalIdentifier"},                                // 2.5.4.22
    {{0x55, 0x04, 0x17}, "facsimileTelephoneNumber"},                                 // 2.5.4.23
    {{0x55, 0x04, 0x18}, "x121Address"},                                              // 2.5.4.24
    {{0x55, 0x04, 0x19}, "internationalISDNNumber"},                                  // 2.5.4.25
    {{0x55, 0x04, 0x1a}, "registeredAddress"},                                        // 2.5.4.26
    {{0x55, 0x04, 0x1b}, "destinationIndicator"},                                     // 2.5.4.27
    {{0x55, 0x04, 0x1c}, "preferredDeliveryMethod"},                                  // 2.5.4.28
    {{0x55, 0x04, 0x1d}, "presentationAddress"},                                      // 2.5.4.29
    {{0x55, 0x04, 0x1e}, "supportedApplicationContext"},                              // 2.5.4.30
    {{0x55, 0x04, 0x1f}, "member"},                                                   // 2.5.4.31
    {{0x55, 0x04, 0x20}, "owner"},                                                    // 2.5.4.32
    {{0x55, 0x04, 0x21}, "roleOccupant"},                                             // 2.5.4.33
    {{0x55, 0x04, 0x22}, "seeAlso"},                                                  // 2.5.4.34
    {{0x55, 0x04, 0x23}, "userPassword"},                                             // 2.5.4.35
    {{0x55, 0x04, 0x29}, "name"},                                                     // 2.5.4.41
    {{0x55, 0x04, 0x2a}, "givenName"},                                                // 2.5.4.42
    {{0x55, 0x04, 0x2b}, "initials"},                                                 // 2.5.4.43
    {{0x55, 0x04, 0x2c}, "generationQualifier"},                                      // 2.5.4.44
    {{0x55, 0x04, 0x2d}, "x500UniqueIdentifier"},                                     // 2.5.4.45
    {{0x55, 0x04, 0x2e}, "dnQualifier"},                                              // 2.5.4.46
    {{0x55, 0x04, 0x2f}, "enhancedSearchGuide"},                                      // 2.5.4.47
    {{0x55, 0x04, 0x30}, "protocolInformation"},                                      // 2.5.4.48
    {{0x55, 0x04, 0x31}, "distinguishedName"},                                        // 2.5.4.49
    {{0x55, 0x04, 0x32}, "uniqueMember"},                                             // 2.5.4.50
    {{0x55, 0x04, 0x33}, "houseIdentifier"},                                          // 2.5.4.51
    {{0x55, 0x04, 0x36}, "dmdName"},                                                  // 2.5.4.54
    {{0x55, 0x04, 0x41}, "pseudonym"},                                                // 2.5.4.65
    {{0x55, 0x04, 0x48}, "role"},                                                     // 2.5.4.72
    {{0x55, 0x04, 0x61}, "organizationIdentifier"},                                   // 2.5.4.97
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x01}, "uid"},            // 0.9.2342.19200300.100.1.1
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x03}, "mail"},           // 0.9.2342.19200300.100.1.3
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x02}, "unstructuredName"},     // 1.2.840.113549.1.9.2
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x03}, "contentType"},          // 1.2.840.113549.1.9.3
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x04}, "messageDigest"},        // 1.2.840.113549.1.9.4
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x05}, "signingTime"},          // 1.2.840.113549.1.9.5
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x06}, "countersignature"},     // 1.2.840.113549.1.9.6
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x07}, "challengePassword"},    // 1.2.840.113549.1.9.7
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x08}, "unstructuredAddress"},  // 1.2.840.113549.1.9.8
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x09}, "extendedCertificateAttributes"},  // 1.2.840.113549.1.9.9
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x14}, "friendlyName"},                   // 1.2.840.113549.1.9.20
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x15}, "localKeyID"},                     // 1.2.840.113549.1.9.21
    {{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x01}, "dateOfBirth"},                          // 1.3.6.1.5.5.7.9.1
    {{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x02}, "placeOfBirth"},                         // 1.3.6.1.5.5.7.9.2
    {{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x03}, "gender"},                               // 1.3.6.1.5.5.7.9.3
    {{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x04}, "countryOfCitizenship"},                 // 1.3.6.1.5.5.7.9.4
    {{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x05}, "countryOfResidence"},                   // 1.3.6.1.5.5.7.9.5
    {{0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x3c, 0x02, 0x01, 0x01},
     "msJurisdictionLocality"},  // 1.3.6.1.4.1.311.60.2.1.1
    {{0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x3c, 0x02, 0x01, 0x02},
     "msJurisdictionStateOrProvince"},  // 1.3.6.1.4.1.311.60.2.1.2
    {{0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x3c, 0x02, 0x01, 0x03},
     "msJurisdictionCountry"},  // 1.3.6.1.4.1.311.60.2.1.3
};

constexpr OidName kSignatureNames[] = {
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b}, "SHA256-RSA"},  // 1.2.840.113549.1.1.11
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02}, "ECDSA-SHA256"},      // 1.2.840.10045.4.3.2
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03}, "ECDSA-SHA384"},      // 1.2.840.10045.4.3.3
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c}, "SHA384-RSA"},  // 1.2.840.113549.1.1.12
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d}, "SHA512-RSA"},  // 1.2.840.113549.1.1.13
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05}, "SHA1-RSA"},    // 1.2.840.113549.1.1.5
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a}, "RSA-PSS"},     // 1.2.840.113549.1.1.10
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04}, "ECDSA-SHA512"},      // 1.2.840.10045.4.3.4
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x04}, "MD5-RSA"},     // 1.2.840.113549.1.1.4
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x01}, "ECDSA-SHA1"},              // 1.2.840.10045.4.1
    {{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x03}, "DSA-SHA1"},                // 1.2.840.10040.4.3
    {oid::kEd25519, "Ed25519"},                                              // 1.3.101.112
};

constexpr OidName kCurves[] = {
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, "P-256"},  // 1.2.840.10045.3.1.7
    {{0x2b, 0x81, 0x04, 0x00, 0x22}, "P-384"},                    // 1.3.132.0.34
    {{0x2b, 0x81, 0x04, 0x00, 0x23}, "P-521"},                    // 1.3.132.0.35
    {{0x2b, 0x81, 0x04, 0x00, 0x0a}, "secp256k1"},                // 1.3.132.0.10
};

// ---- names ---------------------------------------------------------------

// Appends s when it is well-formed UTF-8.
bool append_if_utf8(std::string& out, Bytes s) {
  const std::string_view text(reinterpret_cast<const char*>(s.data()), s.size());
  if (!is_valid_utf8(text)) return false;
  out.append(text);
  return true;
}

// UTF-16BE, two octets per code unit; an odd final octet is a code unit of
// its own. Appended when no surrogate is left unpaired.
bool append_if_bmp(std::string& out, Bytes s) {
  std::u16string units;
  units.reserve((s.size() + 1) / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    units.push_back(static_cast<char16_t>(s.size() - i >= 2 ? (s[i] << 8 | s[i + 1]) : s[i]));
  }
  if (!is_valid_utf16(std::u16string_view(units))) return false;
  out += utf16_to_utf8(std::u16string_view(units));
  return true;
}

bool append_value(std::string& out, std::uint32_t tag, Bytes value) {
  switch (tag) {
    case 7:
    case 12:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 25:
    case 26:
    case 27:
      return append_if_utf8(out, value);
    case 30:
      return append_if_bmp(out, value);
    default:
      for (std::uint8_t b : value) {
        out += kHexUpper[b >> 4];
        out += kHexUpper[b & 0x0f];
      }
      return true;
  }
}

// A name as text, and the name it is shown under: the value of its first CN
// attribute in text order (attributes of multi-valued relative names
// included), decoded as in the text; the whole text when it has no CN. A name
// with any value that does not decode is the invalid-name text for both.
struct NameTexts {
  std::string text;
  std::string shown;
};

NameTexts name_texts(const x509::Name& name) {
  std::string out;
  out.reserve(name.size() * 24);
  std::optional<std::pair<std::size_t, std::size_t>> cn;  // offset and length of the first CN value in out
  for (std::size_t i = 0; i < name.size(); ++i) {
    const x509::NameAttribute& a = name[i];
    if (i > 0) out += a.starts_rdn ? ", " : " + ";
    if (const OidName* e = find(kAttributeNames, a.type)) {
      out += e->text;
    } else {
      out += "OID(";
      out += der::oid_to_text(a.type);
      out += ')';
    }
    out += '=';
    const std::size_t value_at = out.size();
    if (!append_value(out, a.value_tag, a.value)) return {std::string(kInvalidName), std::string(kInvalidName)};
    if (!cn && oid::kCommonName.matches(a.type)) cn.emplace(value_at, out.size() - value_at);
  }
  std::string shown = cn ? out.substr(cn->first, cn->second) : out;
  return {std::move(out), std::move(shown)};
}

// ---- other fields --------------------------------------------------------

std::string hex_joined(Bytes b, bool colons) {
  std::string out;
  out.reserve(b.size() * 3);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (colons && i > 0) out += ':';
    out += kHexLower[b[i] >> 4];
    out += kHexLower[b[i] & 0x0f];
  }
  return out;
}

void fill_key(const x509::Certificate& cert, CertRecord& r) {
  if (oid::kRsaEncryption.matches(cert.key_algorithm)) {
    if (auto modulus = x509::parse_rsa_public_key(cert.key)) {
      r.key_bits =
          (!modulus->empty() && (*modulus)[0] < 0x80) ? static_cast<std::uint32_t>(8 * (modulus->size() - 1)) : 0;
      r.key_alg = "RSA-" + std::to_string(r.key_bits);
      return;
    }
  } else if (oid::kEcPublicKey.matches(cert.key_algorithm)) {
    const Bytes point = cert.key;
    r.key_bits = 0;
    if (!point.empty() && point[0] == 0x04) {
      r.key_bits = static_cast<std::uint32_t>((8 * point.size() - 8) / 2);
    } else if (!point.empty() && (point[0] == 0x02 || point[0] == 0x03)) {
      r.key_bits = static_cast<std::uint32_t>(8 * point.size() - 8);
    }
    const OidName* curve = cert.key_parameters ? find(kCurves, *cert.key_parameters) : nullptr;
    r.key_alg = "EC ";
    r.key_alg += curve ? curve->text : "EC";
    return;
  } else if (oid::kDsa.matches(cert.key_algorithm)) {
    if (x509::is_single_integer(cert.key)) {
      r.key_alg = "DSA";
      r.key_bits = 1024;
      return;
    }
  }
  if (oid::kEd25519.matches(cert.key_algorithm)) {
    r.key_alg = "Ed25519";
    r.key_bits = 256;
  } else {
    r.key_alg = der::oid_to_text(cert.key_algorithm);
    r.key_bits = 0;
  }
}

// The value of the one extension with this identifier; nullopt when there is none or several.
std::optional<Bytes> single_extension(const x509::Certificate& cert, const der::Oid& oid) {
  std::optional<Bytes> found;
  for (const x509::Extension& e : cert.extensions) {
    if (!oid.matches(e.oid)) continue;
    if (found) return std::nullopt;
    found = e.value;
  }
  return found;
}

}  // namespace

KeyId public_key_id(std::span<const std::uint8_t> subject_public_key) { return sha256(subject_public_key); }

Result<CertRecord> summarize_certificate(std::span<const std::uint8_t> der) {
  return summarize_certificate(der, false);
}

Result<CertRecord> summarize_certificate(std::span<const std::uint8_t> der, bool with_key_id) {
  auto parsed = x509::parse_certificate(der);
  if (!parsed) return Error{"not a valid X.509 certificate", parsed.error().message};
  const x509::Certificate& cert = *parsed;

  CertRecord r;
  // The certificate's own element only: bytes after it are not part of it.
  const auto digest = sha256(cert.encoded);
  r.fingerprint = hex_joined(digest, false);
  NameTexts subject = name_texts(cert.subject);
  NameTexts issuer = name_texts(cert.issuer);
  r.subject = std::move(subject.text);
  r.common_name = std::move(subject.shown);
  r.issuer = std::move(issuer.text);
  r.issuer_label = std::move(issuer.shown);
  r.serial = hex_joined(cert.serial, true);
  r.not_before = cert.not_before;
  r.not_after = cert.not_after;
  if (const OidName* s = find(kSignatureNames, cert.signature_algorithm)) {
    r.sig_alg = s->text;
  } else {
    r.sig_alg = der::oid_to_text(cert.signature_algorithm);
  }
  fill_key(cert, r);
  if (with_key_id) r.key_id = public_key_id(cert.key);
  if (auto bc = single_extension(cert, oid::kBasicConstraints))
    r.is_ca = x509::parse_basic_constraints(*bc).value_or(false);
  r.self_signed = r.subject == r.issuer;
  if (auto san = single_extension(cert, oid::kSubjectAltName)) {
    if (auto names = x509::parse_general_names(*san)) {
      for (const x509::GeneralName& g : *names) {
        if (g.kind == 2) {
          // Text unchanged when it is UTF-8; a name that is not is dropped
          // alone, the certificate's other names stay.
          std::string name;
          if (append_if_utf8(name, g.content)) r.sans.push_back(std::move(name));
        } else if (g.kind == 7 && g.content.size() == 4) {
          r.sans.push_back(std::to_string(g.content[0]) + '.' + std::to_string(g.content[1]) + '.' +
                           std::to_string(g.content[2]) + '.' + std::to_string(g.content[3]));
        } else if (g.kind == 7 && g.content.size() == 16) {
          std::copy(g.content.begin(), g.content.end(), r.ipv6_sans.emplace_back().begin());
        }
      }
    }
  }
  return r;
}

}  // namespace brimvale
