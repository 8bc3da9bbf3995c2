// Test-only helpers: a tiny DER builder and a certificate builder. The
// certificates carry junk signatures (nothing here verifies one) but are
// otherwise well formed, so every reader in the system accepts them.
//
//   auto der = make_cert({.subject = {{"2.5.4.3", "shop.example"}}, .not_after = 1900000000});
//   std::string pem = to_pem(der);
//
// The low-level pieces (tlv, oid, seq, name, extension...) build the odd and
// malformed cases.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale::testing {

using Bytes = std::vector<std::uint8_t>;

// ---- encoding primitives -------------------------------------------------

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Minimal DER length octets.
inline Bytes der_length(std::size_t n) {
  if (n < 0x80) return {static_cast<std::uint8_t>(n)};
  Bytes be;
  for (std::size_t v = n; v != 0; v >>= 8) be.insert(be.begin(), static_cast<std::uint8_t>(v & 0xff));
  Bytes out{static_cast<std::uint8_t>(0x80 | be.size())};
  out.insert(out.end(), be.begin(), be.end());
  return out;
}

// Identifier octets given as they are (for multi-byte tags), then length and content.
inline Bytes tlv_raw(const Bytes& tag_octets, const Bytes& content) {
  Bytes out = tag_octets;
  Bytes len = der_length(content.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// One identifier octet (class, constructed bit and tag number < 31), length, content.
inline Bytes tlv(std::uint8_t tag, const Bytes& content) { return tlv_raw({tag}, content); }

inline Bytes seq(const std::vector<Bytes>& items) {
  Bytes content;
  for (const Bytes& i : items) content.insert(content.end(), i.begin(), i.end());
  return tlv(0x30, content);
}

// Elements in the order given (DER SET OF ordering is the caller's business).
inline Bytes set(const std::vector<Bytes>& items) {
  Bytes content;
  for (const Bytes& i : items) content.insert(content.end(), i.begin(), i.end());
  return tlv(0x31, content);
}

// [n] EXPLICIT / constructed context-specific.
inline Bytes ctx(std::uint8_t n, const Bytes& content) { return tlv(static_cast<std::uint8_t>(0xa0 | n), content); }
// [n] IMPLICIT primitive context-specific.
inline Bytes ctx_prim(std::uint8_t n, const Bytes& content) {
  return tlv(static_cast<std::uint8_t>(0x80 | n), content);
}

inline Bytes null_value() { return {0x05, 0x00}; }
inline Bytes boolean(bool v) { return {0x01, 0x01, static_cast<std::uint8_t>(v ? 0xff : 0x00)}; }
inline Bytes octet_string(const Bytes& content) { return tlv(0x04, content); }
inline Bytes bit_string(const Bytes& content, std::uint8_t unused_bits = 0) {
  Bytes c{unused_bits};
  c.insert(c.end(), content.begin(), content.end());
  return tlv(0x03, c);
}
// INTEGER from its content octets exactly as given.
inline Bytes integer_raw(const Bytes& content) { return tlv(0x02, content); }
// Non-negative INTEGER in minimal two's-complement form.
inline Bytes integer(std::uint64_t v) {
  Bytes c;
  do {
    c.insert(c.begin(), static_cast<std::uint8_t>(v & 0xff));
    v >>= 8;
  } while (v != 0);
  if (c.front() & 0x80) c.insert(c.begin(), 0x00);
  return integer_raw(c);
}

// Content octets of an OBJECT IDENTIFIER from dotted text ("1.2.840.113549").
inline Bytes oid_content(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::uint64_t cur = 0;
  for (char ch : dotted) {
    if (ch == '.') {
      arcs.push_back(cur);
      cur = 0;
    } else {
      cur = cur * 10 + static_cast<std::uint64_t>(ch - '0');
    }
  }
  arcs.push_back(cur);
  std::vector<std::uint64_t> subs;
  subs.push_back(arcs.size() >= 2 ? arcs[0] * 40 + arcs[1] : arcs[0] * 40);
  for (std::size_t i = 2; i < arcs.size(); ++i) subs.push_back(arcs[i]);
  Bytes out;
  for (std::uint64_t s : subs) {
    Bytes b{static_cast<std::uint8_t>(s & 0x7f)};
    for (s >>= 7; s != 0; s >>= 7) b.insert(b.begin(), static_cast<std::uint8_t>(0x80 | (s & 0x7f)));
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}
inline Bytes oid(std::string_view dotted) { return tlv(0x06, oid_content(dotted)); }

inline Bytes alg_id(std::string_view dotted) { return seq({oid(dotted)}); }
inline Bytes alg_id(std::string_view dotted, const Bytes& params) { return seq({oid(dotted), params}); }

// ---- times ---------------------------------------------------------------

// Days since 1970-01-01 to a proleptic Gregorian date.
inline void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

inline std::string two(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// "YYYYMMDDHHMMSSZ" (or "YYMMDDHHMMSSZ" when utc_two_digit) for seconds since 1970.
inline std::string time_text(std::int64_t t, bool utc_two_digit) {
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const std::int64_t secs = t - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  const auto yy = static_cast<unsigned>(y);
  std::string s = utc_two_digit ? two(yy % 100) : two(yy / 100) + two(yy % 100);
  s += two(m) + two(d) + two(static_cast<unsigned>(secs / 3600)) + two(static_cast<unsigned>(secs / 60 % 60)) +
       two(static_cast<unsigned>(secs % 60)) + "Z";
  return s;
}
inline Bytes utc_time(std::int64_t t) { return tlv(0x17, bytes_of(time_text(t, true))); }
inline Bytes generalized_time(std::int64_t t) { return tlv(0x18, bytes_of(time_text(t, false))); }
// UTCTime for 1950..2049, GeneralizedTime otherwise (the rule for certificates).
inline Bytes cert_time(std::int64_t t) {
  constexpr std::int64_t k1950 = -631152000, k2050 = 2524608000;
  return (t >= k1950 && t < k2050) ? utc_time(t) : generalized_time(t);
}

// ---- names and extensions ------------------------------------------------

struct Attr {
  std::string type;         // dotted OID
  Bytes value;              // content octets
  std::uint8_t tag = 0x0c;  // UTF8String
};
inline Attr attr(std::string type, std::string_view text, std::uint8_t tag = 0x0c) {
  return {std::move(type), bytes_of(text), tag};
}

// A Name from RDNs; each inner list is one SET (multi-valued when it has several).
inline Bytes name(const std::vector<std::vector<Attr>>& rdns) {
  std::vector<Bytes> sets;
  for (const auto& rdn : rdns) {
    std::vector<Bytes> atvs;
    for (const Attr& a : rdn) atvs.push_back(seq({oid(a.type), tlv(a.tag, a.value)}));
    sets.push_back(set(atvs));
  }
  return seq(sets);
}
// One UTF8String attribute per RDN.
inline Bytes simple_name(const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::vector<std::vector<Attr>> rdns;
  for (const auto& [t, v] : attrs) rdns.push_back({attr(t, v)});
  return name(rdns);
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
inline Bytes extension(std::string_view dotted, const Bytes& value, bool critical = false) {
  if (critical) return seq({oid(dotted), boolean(true), octet_string(value)});
  return seq({oid(dotted), octet_string(value)});
}
inline Bytes basic_constraints_value(bool ca) { return ca ? seq({boolean(true)}) : seq({}); }
inline Bytes dns_name(std::string_view s) { return ctx_prim(2, bytes_of(s)); }
inline Bytes ip_address(const Bytes& octets) { return ctx_prim(7, octets); }
inline Bytes rfc822_name(std::string_view s) { return ctx_prim(1, bytes_of(s)); }
inline Bytes san_value(const std::vector<Bytes>& general_names) { return seq(general_names); }

// ---- keys ----------------------------------------------------------------

inline Bytes hex_bytes(std::string_view hex) {
  auto nib = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
  };
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nib(hex[i]) << 4 | nib(hex[i + 1])));
  return out;
}

// RSA key with a modulus of `bits` bits (odd, top bit set), exponent 65537.
inline Bytes rsa_spki(unsigned bits) {
  Bytes modulus(bits / 8, 0x5a);
  modulus.front() = 0xc3;
  modulus.back() = 0x01 | 0x5a;
  modulus.insert(modulus.begin(), 0x00);
  Bytes key = seq({integer_raw(modulus), integer(65537)});
  return seq({alg_id("1.2.840.113549.1.1.1", null_value()), bit_string(key)});
}

// EC key: the curve's generator, a valid uncompressed point.
inline Bytes ec_spki(std::string_view curve_oid, const Bytes& point) {
  return seq({alg_id("1.2.840.10045.2.1", oid(curve_oid)), bit_string(point)});
}
inline Bytes p256_point() {
  return hex_bytes(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}
inline Bytes p384_point() {
  return hex_bytes(
      "04aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7"
      "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f");
}
inline Bytes ed25519_spki() { return seq({alg_id("1.3.101.112"), bit_string(Bytes(32, 0x3b))}); }

// ---- certificates --------------------------------------------------------

struct CertSpec {
  // (type OID dotted, UTF-8 value), one attribute per RDN.
  std::vector<std::pair<std::string, std::string>> subject = {{"2.5.4.3", "test.example"}};
  std::vector<std::pair<std::string, std::string>> issuer;  // empty = same as subject (self-signed)
  std::int64_t not_before = 1700000000, not_after = 1900000000;
  std::vector<std::uint8_t> serial = {0x01};  // INTEGER content octets as encoded
  std::vector<std::string> dns_sans;
  std::vector<std::array<std::uint8_t, 4>> ip_sans;
  std::optional<bool> ca;  // basicConstraints present when set
  enum class Key { rsa2048, rsa1024, ec_p256, ec_p384, ed25519 } key = Key::rsa2048;
  std::string sig_oid = "1.2.840.113549.1.1.11";

  // Raw overrides for odd cases (ignored when unset / empty).
  std::optional<Bytes> subject_der;  // a whole Name TLV
  std::optional<Bytes> issuer_der;
  std::optional<Bytes> spki_der;        // a whole SubjectPublicKeyInfo TLV
  std::optional<Bytes> validity_der;    // a whole Validity TLV
  std::vector<Bytes> extra_extensions;  // Extension TLVs appended after the generated ones
  std::vector<Bytes> unique_ids;        // issuerUniqueID / subjectUniqueID TLVs after the key
};

inline Bytes key_spki(CertSpec::Key k) {
  switch (k) {
    case CertSpec::Key::rsa1024:
      return rsa_spki(1024);
    case CertSpec::Key::ec_p256:
      return ec_spki("1.2.840.10045.3.1.7", p256_point());
    case CertSpec::Key::ec_p384:
      return ec_spki("1.3.132.0.34", p384_point());
    case CertSpec::Key::ed25519:
      return ed25519_spki();
    case CertSpec::Key::rsa2048:
      break;
  }
  return rsa_spki(2048);
}

// The TBSCertificate alone.
inline Bytes make_tbs(const CertSpec& s) {
  const bool rsa_sig = s.sig_oid.rfind("1.2.840.113549.1.1.", 0) == 0;
  const Bytes sig_alg = rsa_sig ? alg_id(s.sig_oid, null_value()) : alg_id(s.sig_oid);
  const Bytes subject = s.subject_der ? *s.subject_der : simple_name(s.subject);
  const Bytes issuer = s.issuer_der ? *s.issuer_der : (s.issuer.empty() ? subject : simple_name(s.issuer));

  std::vector<Bytes> exts;
  if (s.ca) exts.push_back(extension("2.5.29.19", basic_constraints_value(*s.ca), true));
  if (!s.dns_sans.empty() || !s.ip_sans.empty()) {
    std::vector<Bytes> names;
    for (const auto& d : s.dns_sans) names.push_back(dns_name(d));
    for (const auto& ip : s.ip_sans) names.push_back(ip_address(Bytes(ip.begin(), ip.end())));
    exts.push_back(extension("2.5.29.17", san_value(names)));
  }
  for (const Bytes& e : s.extra_extensions) exts.push_back(e);

  std::vector<Bytes> tbs{ctx(0, integer(2)),
                         integer_raw(s.serial),
                         sig_alg,
                         issuer,
                         s.validity_der ? *s.validity_der : seq({cert_time(s.not_before), cert_time(s.not_after)}),
                         subject,
                         s.spki_der ? *s.spki_der : key_spki(s.key)};
  for (const Bytes& id : s.unique_ids) tbs.push_back(id);
  if (!exts.empty()) tbs.push_back(ctx(3, seq(exts)));
  return seq(tbs);
}

// A whole certificate around a TBSCertificate, with a junk signature.
inline Bytes wrap_tbs(const Bytes& tbs, std::string_view sig_oid) {
  const bool rsa_sig = sig_oid.rfind("1.2.840.113549.1.1.", 0) == 0;
  const Bytes sig_alg = rsa_sig ? alg_id(sig_oid, null_value()) : alg_id(sig_oid);
  return seq({tbs, sig_alg, bit_string(Bytes(64, 0x5c))});
}

inline std::vector<std::uint8_t> make_cert(const CertSpec& s) { return wrap_tbs(make_tbs(s), s.sig_oid); }

// A self-signed certificate whose subject is only the common name cn.
inline std::vector<std::uint8_t> cert_named(const std::string& cn) {
  CertSpec spec;
  spec.subject = {{"2.5.4.3", cn}};
  return make_cert(spec);
}

// Standard Base64 with "=" padding, on one line.
inline std::string to_base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    b64 += kAlphabet[v >> 18 & 63];
    b64 += kAlphabet[v >> 12 & 63];
    b64 += kAlphabet[v >> 6 & 63];
    b64 += kAlphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    b64 += kAlphabet[v >> 18 & 63];
    b64 += kAlphabet[v >> 12 & 63];
    b64 += "==";
  } else if (bytes.size() - i == 2) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    b64 += kAlphabet[v >> 18 & 63];
    b64 += kAlphabet[v >> 12 & 63];
    b64 += kAlphabet[v >> 6 & 63];
    b64 += '=';
  }
  return b64;
}

// "-----BEGIN CERTIFICATE-----\n", Base64 in 64-column lines, "-----END CERTIFICATE-----\n".
inline std::string to_pem(std::span<const std::uint8_t> der) {
  const std::string b64 = to_base64(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t p = 0; p < b64.size(); p += 64) {
    out += b64.substr(p, 64);
    out += '\n';
  }
  out += "-----END CERTIFICATE-----\n";
  return out;
}

}  // namespace brimvale::testing
