#include "brimvale/read/summary.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimvale/base/sha256.h"
#include "brimvale/base/text.h"
#include "parse/x509.h"

namespace brimvale {
namespace {

using x509::Bytes;

constexpr std::string_view kInvalidName = "<X509Error: Invalid X.509 name>";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// ---- fixed tables, keyed by the OID's content octets ----------------------

struct OidName {
  std::vector<std::uint8_t> oid;
  std::string_view text;
};

std::vector<std::uint8_t> encode_oid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs{0};
  for (char ch : dotted) {
    if (ch == '.') {
      arcs.push_back(0);
    } else {
      arcs.back() = arcs.back() * 10 + static_cast<std::uint64_t>(ch - '0');
    }
  }
  std::vector<std::uint64_t> subs{arcs[0] * 40 + arcs[1]};
  subs.insert(subs.end(), arcs.begin() + 2, arcs.end());
  std::vector<std::uint8_t> out;
  for (std::uint64_t s : subs) {
    std::uint8_t buf[10];
    int n = 0;
    do {
      buf[n++] = static_cast<std::uint8_t>(s & 0x7f);
      s >>= 7;
    } while (s != 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(buf[n] | (n > 0 ? 0x80 : 0)));
  }
  return out;
}

struct Entry {
  std::string_view dotted;
  std::string_view text;
};

std::vector<OidName> build(std::initializer_list<Entry> entries) {
  std::vector<OidName> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back({encode_oid(e.dotted), e.text});
  return out;
}

const OidName* find(const std::vector<OidName>& table, Bytes oid) {
  for (const OidName& e : table) {
    if (e.oid.size() == oid.size() && std::equal(e.oid.begin(), e.oid.end(), oid.begin())) return &e;
  }
  return nullptr;
}

// Function-local statics: built once, on first use, safely under concurrent first calls.

// The abbreviations come first, then the X.520 / PKCS #9 short names.
const std::vector<OidName>& attribute_names() {
  static const std::vector<OidName> table = build({
      {"2.5.4.3", "CN"},
      {"2.5.4.6", "C"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.2.840.113549.1.9.1", "Email"},
      {"2.5.4.0", "objectClass"},
      {"2.5.4.1", "aliasedEntryName"},
      {"2.5.4.2", "knowledgeInformation"},
      {"2.5.4.4", "surname"},
      {"2.5.4.5", "serialNumber"},
      {"2.5.4.9", "streetAddress"},
      {"2.5.4.12", "title"},
      {"2.5.4.13", "description"},
      {"2.5.4.14", "searchGuide"},
      {"2.5.4.15", "businessCategory"},
      {"2.5.4.16", "postalAddress"},
      {"2.5.4.17", "postalCode"},
      {"2.5.4.18", "postOfficeBox"},
      {"2.5.4.19", "physicalDeliveryOfficeName"},
      {"2.5.4.20", "telephoneNumber"},
      {"2.5.4.21", "telexNumber"},
      {"2.5.4.22", "teletexTerminalIdentifier"},
      {"2.5.4.23", "facsimileTelephoneNumber"},
      {"2.5.4.24", "x121Address"},
      {"2.5.4.25", "internationalISDNNumber"},
      {"2.5.4.26", "registeredAddress"},
      {"2.5.4.27", "destinationIndicator"},
      {"2.5.4.28", "preferredDeliveryMethod"},
      {"2.5.4.29", "presentationAddress"},
      {"2.5.4.30", "supportedApplicationContext"},
      {"2.5.4.31", "member"},
      {"2.5.4.32", "owner"},
      {"2.5.4.33", "roleOccupant"},
      {"2.5.4.34", "seeAlso"},
      {"2.5.4.35", "userPassword"},
      {"2.5.4.41", "name"},
      {"2.5.4.42", "givenName"},
      {"2.5.4.43", "initials"},
      {"2.5.4.44", "generationQualifier"},
      {"2.5.4.45", "x500UniqueIdentifier"},
      {"2.5.4.46", "dnQualifier"},
      {"2.5.4.47", "enhancedSearchGuide"},
      {"2.5.4.48", "protocolInformation"},
      {"2.5.4.49", "distinguishedName"},
      {"2.5.4.50", "uniqueMember"},
      {"2.5.4.51", "houseIdentifier"},
      {"2.5.4.54", "dmdName"},
      {"2.5.4.65", "pseudonym"},
      {"2.5.4.72", "role"},
      {"2.5.4.97", "organizationIdentifier"},
      {"0.9.2342.19200300.100.1.1", "uid"},
      {"0.9.2342.19200300.100.1.3", "mail"},
      {"1.2.840.113549.1.9.2", "unstructuredName"},
      {"1.2.840.113549.1.9.3", "contentType"},
      {"1.2.840.113549.1.9.4", "messageDigest"},
      {"1.2.840.113549.1.9.5", "signingTime"},
      {"1.2.840.113549.1.9.6", "countersignature"},
      {"1.2.840.113549.1.9.7", "challengePassword"},
      {"1.2.840.113549.1.9.8", "unstructuredAddress"},
      {"1.2.840.113549.1.9.9", "extendedCertificateAttributes"},
      {"1.2.840.113549.1.9.20", "friendlyName"},
      {"1.2.840.113549.1.9.21", "localKeyID"},
      {"1.3.6.1.5.5.7.9.1", "dateOfBirth"},
      {"1.3.6.1.5.5.7.9.2", "placeOfBirth"},
      {"1.3.6.1.5.5.7.9.3", "gender"},
      {"1.3.6.1.5.5.7.9.4", "countryOfCitizenship"},
      {"1.3.6.1.5.5.7.9.5", "countryOfResidence"},
      {"1.3.6.1.4.1.311.60.2.1.1", "msJurisdictionLocality"},
      {"1.3.6.1.4.1.311.60.2.1.2", "msJurisdictionStateOrProvince"},
      {"1.3.6.1.4.1.311.60.2.1.3", "msJurisdictionCountry"},
  });
  return table;
}

const std::vector<OidName>& signature_names() {
  static const std::vector<OidName> table = build({
      {"1.2.840.113549.1.1.11", "SHA256-RSA"},
      {"1.2.840.10045.4.3.2", "ECDSA-SHA256"},
      {"1.2.840.10045.4.3.3", "ECDSA-SHA384"},
      {"1.2.840.113549.1.1.12", "SHA384-RSA"},
      {"1.2.840.113549.1.1.13", "SHA512-RSA"},
      {"1.2.840.113549.1.1.5", "SHA1-RSA"},
      {"1.2.840.113549.1.1.10", "RSA-PSS"},
      {"1.2.840.10045.4.3.4", "ECDSA-SHA512"},
      {"1.2.840.113549.1.1.4", "MD5-RSA"},
      {"1.2.840.10045.4.1", "ECDSA-SHA1"},
      {"1.2.840.10040.4.3", "DSA-SHA1"},
      {"1.3.101.112", "Ed25519"},
  });
  return table;
}

const std::vector<OidName>& curves() {
  static const std::vector<OidName> table = build({
      {"1.2.840.10045.3.1.7", "P-256"},
      {"1.3.132.0.34", "P-384"},
      {"1.3.132.0.35", "P-521"},
      {"1.3.132.0.10", "secp256k1"},
  });
  return table;
}

// Well-known identifiers the summary branches on.
struct Known {
  std::vector<std::uint8_t> rsa = encode_oid("1.2.840.113549.1.1.1");
  std::vector<std::uint8_t> ec = encode_oid("1.2.840.10045.2.1");
  std::vector<std::uint8_t> dsa = encode_oid("1.2.840.10040.4.1");
  std::vector<std::uint8_t> ed25519 = encode_oid("1.3.101.112");
  std::vector<std::uint8_t> basic_constraints = encode_oid("2.5.29.19");
  std::vector<std::uint8_t> subject_alt_name = encode_oid("2.5.29.17");
  std::vector<std::uint8_t> common_name = encode_oid("2.5.4.3");
};
const Known& known() {
  static const Known k;
  return k;
}

bool same(Bytes a, const std::vector<std::uint8_t>& b) {
  return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
}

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
  const std::vector<std::uint8_t>& cn_type = known().common_name;
  std::string out;
  out.reserve(name.size() * 24);
  std::optional<std::pair<std::size_t, std::size_t>> cn;  // offset and length of the first CN value in out
  const auto& names = attribute_names();
  for (std::size_t i = 0; i < name.size(); ++i) {
    const x509::NameAttribute& a = name[i];
    if (i > 0) out += a.starts_rdn ? ", " : " + ";
    if (const OidName* e = find(names, a.type)) {
      out += e->text;
    } else {
      out += "OID(";
      out += der::oid_to_text(a.type);
      out += ')';
    }
    out += '=';
    const std::size_t value_at = out.size();
    if (!append_value(out, a.value_tag, a.value)) return {std::string(kInvalidName), std::string(kInvalidName)};
    if (!cn && same(a.type, cn_type)) cn.emplace(value_at, out.size() - value_at);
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
  const Known& k = known();
  if (same(cert.key_algorithm, k.rsa)) {
    if (auto modulus = x509::parse_rsa_public_key(cert.key)) {
      r.key_bits =
          (!modulus->empty() && (*modulus)[0] < 0x80) ? static_cast<std::uint32_t>(8 * (modulus->size() - 1)) : 0;
      r.key_alg = "RSA-" + std::to_string(r.key_bits);
      return;
    }
  } else if (same(cert.key_algorithm, k.ec)) {
    const Bytes point = cert.key;
    r.key_bits = 0;
    if (!point.empty() && point[0] == 0x04) {
      r.key_bits = static_cast<std::uint32_t>((8 * point.size() - 8) / 2);
    } else if (!point.empty() && (point[0] == 0x02 || point[0] == 0x03)) {
      r.key_bits = static_cast<std::uint32_t>(8 * point.size() - 8);
    }
    const OidName* curve = cert.key_parameters ? find(curves(), *cert.key_parameters) : nullptr;
    r.key_alg = "EC ";
    r.key_alg += curve ? curve->text : "EC";
    return;
  } else if (same(cert.key_algorithm, k.dsa)) {
    if (x509::is_single_integer(cert.key)) {
      r.key_alg = "DSA";
      r.key_bits = 1024;
      return;
    }
  }
  if (same(cert.key_algorithm, k.ed25519)) {
    r.key_alg = "Ed25519";
    r.key_bits = 256;
  } else {
    r.key_alg = der::oid_to_text(cert.key_algorithm);
    r.key_bits = 0;
  }
}

// The value of the one extension with this identifier; nullopt when there is none or several.
std::optional<Bytes> single_extension(const x509::Certificate& cert, const std::vector<std::uint8_t>& oid) {
  std::optional<Bytes> found;
  for (const x509::Extension& e : cert.extensions) {
    if (!same(e.oid, oid)) continue;
    if (found) return std::nullopt;
    found = e.value;
  }
  return found;
}

}  // namespace

Result<CertRecord> summarize_certificate(std::span<const std::uint8_t> der) {
  auto parsed = x509::parse_certificate(der);
  if (!parsed) return Error{"not a valid X.509 certificate", parsed.error().message};
  const x509::Certificate& cert = *parsed;
  const Known& k = known();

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
  if (const OidName* s = find(signature_names(), cert.signature_algorithm)) {
    r.sig_alg = s->text;
  } else {
    r.sig_alg = der::oid_to_text(cert.signature_algorithm);
  }
  fill_key(cert, r);
  if (auto bc = single_extension(cert, k.basic_constraints))
    r.is_ca = x509::parse_basic_constraints(*bc).value_or(false);
  r.self_signed = r.subject == r.issuer;
  if (auto san = single_extension(cert, k.subject_alt_name)) {
    if (auto names = x509::parse_general_names(*san)) {
      for (const x509::GeneralName& g : *names) {
        if (g.kind == 2) {
          r.sans.emplace_back(reinterpret_cast<const char*>(g.content.data()), g.content.size());
        } else if (g.kind == 7 && g.content.size() == 4) {
          r.sans.push_back(std::to_string(g.content[0]) + '.' + std::to_string(g.content[1]) + '.' +
                           std::to_string(g.content[2]) + '.' + std::to_string(g.content[3]));
        }
      }
    }
  }
  return r;
}

}  // namespace brimvale
