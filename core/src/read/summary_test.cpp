/*
 * Tests summarize_certificate, which turns DER bytes into a CertRecord of display texts,
 * fingerprint, serial, times, algorithm names, key size, CA and self-signed flags and alternative
 * names. Certificates are built with the test_certs helpers: make_cert fills a CertSpec's
 * defaults, and its *_der and extra fields let a case replace one encoded piece with arbitrary
 * bytes. Most tests are tables of cases run through the local summarize helper, then compared
 * field by field. Rejection tests call summarize_certificate directly to inspect the error. On
 * non-Windows hosts a final test compares a sample of system CA files against the openssl
 * command's output.
 */
#include "brimvale/read/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brimvale/base/sha256.h"
#include "test_certs.h"

namespace brimvale {
namespace {

namespace t = brimvale::testing;
using t::Bytes;
using t::CertSpec;

// Expected text of subject, issuer, common_name and issuer_label when any attribute value in a
// name fails to decode; the cases show the whole name is replaced, even when a valid CN came
// before the bad value.
constexpr const char* kInvalidName = "<X509Error: Invalid X.509 name>";

// A failed parse is reported with its cause as a non-fatal failure, and a default CertRecord is
// returned so the caller's field checks still run and fail instead of reading an error result.
CertRecord summarize(const Bytes& der) {
  auto r = summarize_certificate(der);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().cause);
  return r.ok() ? r.value() : CertRecord{};
}
CertRecord summarize(const CertSpec& spec) { return summarize(t::make_cert(spec)); }

// Besides the fields, this checks that SANs keep the spec's order with DNS names before the IPv4
// text, that letter case in a wildcard name is untouched, and that a record made from bytes alone
// has no locations.
TEST(CertificateSummary, TypicalCertificate) {
  CertSpec s;
  s.subject = {{"2.5.4.6", "US"}, {"2.5.4.10", "Example"}, {"2.5.4.3", "shop.example"}};
  s.issuer = {{"2.5.4.6", "US"}, {"2.5.4.3", "Example Issuing CA"}};
  s.serial = {0x00, 0xa1, 0xb2};
  s.not_before = 1700000000;
  s.not_after = 1731536000;
  s.dns_sans = {"shop.example", "*.Shop.example"};
  s.ip_sans = {{{10, 0, 0, 1}}};
  s.ca = false;
  const Bytes der = t::make_cert(s);
  const CertRecord r = summarize(der);

  // A SHA-256 digest is 32 octets, so 64 lower-case hex characters.
  EXPECT_EQ(r.fingerprint.size(), 64u);
  EXPECT_TRUE(std::all_of(r.fingerprint.begin(), r.fingerprint.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_EQ(r.subject, "C=US, O=Example, CN=shop.example");
  EXPECT_EQ(r.issuer, "C=US, CN=Example Issuing CA");
  EXPECT_EQ(r.common_name, "shop.example");
  EXPECT_EQ(r.serial, "00:a1:b2");
  EXPECT_EQ(r.not_before, 1700000000);
  EXPECT_EQ(r.not_after, 1731536000);
  // The spec sets neither signature nor key, so these names come from make_cert's defaults.
  EXPECT_EQ(r.sig_alg, "SHA256-RSA");
  EXPECT_EQ(r.key_alg, "RSA-2048");
  EXPECT_EQ(r.key_bits, 2048u);
  EXPECT_FALSE(r.is_ca);
  EXPECT_FALSE(r.self_signed);
  EXPECT_EQ(r.sans, (std::vector<std::string>{"shop.example", "*.Shop.example", "10.0.0.1"}));
  EXPECT_TRUE(r.locations.empty());

  // Same bytes, same record.
  EXPECT_EQ(summarize(der), r);
}

// The expected text is the digest hex-encoded high nibble first, so an octet 0xa7 gives "a7".
// Appending a newline, a zero octet or a whole second certificate must leave the record equal.
// Both parsing and the fingerprint therefore stop at the end of the first outer SEQUENCE.
TEST(CertificateSummary, FingerprintCoversTheCertificateElementOnly) {
  const Bytes der = t::make_cert(CertSpec{});
  const auto digest = sha256(der);
  std::string expected;
  for (std::uint8_t b : digest) {
    expected += "0123456789abcdef"[b >> 4];
    expected += "0123456789abcdef"[b & 0x0f];
  }
  const CertRecord r = summarize(der);
  EXPECT_EQ(r.fingerprint, expected);
  // Bytes after the certificate's outer SEQUENCE are not part of it.
  for (const Bytes& trailer : {Bytes{'\n'}, Bytes{0x00}, t::make_cert(CertSpec{})}) {
    Bytes longer = der;
    longer.insert(longer.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(summarize(longer), r);
  }
}

// Name texts, and the name each is shown under (common_name, issuer_label).
TEST(CertificateSummary, NameTextsAndCommonName) {
  using t::attr;
  using t::Attr;
  // Multi-octet UTF-8 white space, used below to show that padding around an embedded "CN=" still
  // does not make it a CN.
  const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80";
  // Each case lists relative names, each a list of attributes. Relative names are joined with ", "
  // and the attributes inside one with " + ", with no escaping. common_name is the first CN value
  // in text order, taken as is, or the whole subject text when there is no CN.
  const struct {
    const char* what;
    std::vector<std::vector<Attr>> rdns;
    std::string subject;
    std::string common_name;
  } cases[] = {
      {"CN last",
       {{attr("2.5.4.6", "US")}, {attr("2.5.4.10", "Example")}, {attr("2.5.4.3", "shop.example")}},
       "C=US, O=Example, CN=shop.example",
       "shop.example"},
      {"no CN",
       {{attr("2.5.4.10", "Example Corp")}, {attr("2.5.4.6", "DE")}},
       "O=Example Corp, C=DE",
       "O=Example Corp, C=DE"},
      {"comma in CN, kept unescaped",
       {{attr("2.5.4.3", "Doe, Jane")}, {attr("2.5.4.10", "Example")}},
       "CN=Doe, Jane, O=Example",
       "Doe, Jane"},
      {"CN=... inside another attribute's value is not a CN",
       {{attr("2.5.4.10", "Org, CN=evil.example")}, {attr("2.5.4.3", "real.example")}},
       "O=Org, CN=evil.example, CN=real.example",
       "real.example"},
      {"the same with Unicode white space around the inner text",
       {{attr("2.5.4.10", "Acme," + ideographic_space + "CN=inner" + nbsp)}, {attr("2.5.4.3", "outer")}},
       "O=Acme," + ideographic_space + "CN=inner" + nbsp + ", CN=outer",
       "outer"},
      {"multi-valued RDN, CN first", {{attr("2.5.4.3", "a"), attr("2.5.4.10", "b")}}, "CN=a + O=b", "a"},
      {"multi-valued RDN, CN second", {{attr("2.5.4.10", "b"), attr("2.5.4.3", "a")}}, "O=b + CN=a", "a"},
      {"value with \" + \" in it", {{attr("2.5.4.3", "a + O=b")}}, "CN=a + O=b", "a + O=b"},
      {"empty", {}, "", ""},
      {"first CN wins", {{attr("2.5.4.3", "one")}, {attr("2.5.4.3", "two")}}, "CN=one, CN=two", "one"},
      {"first CN in text order, across relative names",
       {{attr("2.5.4.10", "o"), attr("2.5.4.3", "in-set")}, {attr("2.5.4.3", "later")}},
       "O=o + CN=in-set, CN=later",
       "in-set"},
      {"CN value as it is: white space kept, may be empty",
       {{attr("2.5.4.3", " padded" + nbsp)}, {attr("2.5.4.3", "second")}},
       "CN= padded" + nbsp + ", CN=second",
       " padded" + nbsp},
      {"empty CN", {{attr("2.5.4.10", "x")}, {attr("2.5.4.3", "")}}, "O=x, CN=", ""},
      {"abbreviations",
       {{attr("2.5.4.7", "l")},
        {attr("2.5.4.8", "st")},
        {attr("2.5.4.11", "ou")},
        {attr("0.9.2342.19200300.100.1.25", "dc")},
        {attr("1.2.840.113549.1.9.1", "a@b.example", 0x16)}},
       "L=l, ST=st, OU=ou, DC=dc, Email=a@b.example",
       "L=l, ST=st, OU=ou, DC=dc, Email=a@b.example"},
      {"registry and unknown types",
       {{attr("2.5.4.5", "123")},
        {attr("2.5.4.4", "Doe")},
        {attr("2.5.4.42", "Jane")},
        {attr("1.3.6.1.4.1.311.60.2.1.3", "US", 0x13)},
        {attr("0.9.2342.19200300.100.1.1", "jd")},
        {attr("1.2.3.4.5", "x")}},
       "serialNumber=123, surname=Doe, givenName=Jane, msJurisdictionCountry=US, uid=jd, OID(1.2.3.4.5)=x",
       "serialNumber=123, surname=Doe, givenName=Jane, msJurisdictionCountry=US, uid=jd, OID(1.2.3.4.5)=x"},
      {"string tags taken as UTF-8, others as upper-case hex",
       {{attr("2.5.4.3", "caf\xC3\xA9 \xF0\x9F\x98\x80", 0x14)},
        {Attr{"2.5.4.10", {0x01, 0xab}, 0x04}},
        {Attr{"2.5.4.11", {}, 0x02}}},
       "CN=caf\xC3\xA9 \xF0\x9F\x98\x80, O=01AB, OU=",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"BMPString: BMP, surrogate pair, odd final octet",
       {{Attr{"2.5.4.3", {0x00, 0x41, 0x00, 0xe9, 0xd8, 0x3d, 0xde, 0x00, 0x42}, 0x1e}}},
       "CN=A\xC3\xA9\xF0\x9F\x98\x80"
       "B",
       "A\xC3\xA9\xF0\x9F\x98\x80"
       "B"},
      {"invalid UTF-8 in a PrintableString",
       {{attr("2.5.4.10", "ok")}, {Attr{"2.5.4.3", {0x61, 0xff}, 0x13}}},
       kInvalidName,
       kInvalidName},
      {"invalid value after a good CN",
       {{attr("2.5.4.3", "fine")}, {Attr{"2.5.4.10", {0xff}, 0x0c}}},
       kInvalidName,
       kInvalidName},
      {"overlong UTF-8", {{Attr{"2.5.4.3", {0xc0, 0xaf}}}}, kInvalidName, kInvalidName},
      {"UTF-8 encoded surrogate", {{Attr{"2.5.4.3", {0xed, 0xa0, 0x80}}}}, kInvalidName, kInvalidName},
      {"truncated UTF-8", {{Attr{"2.5.4.3", {0x61, 0xe2, 0x82}}}}, kInvalidName, kInvalidName},
      {"BMPString unpaired high surrogate",
       {{Attr{"2.5.4.3", {0xd8, 0x3d, 0x00, 0x41}, 0x1e}}},
       kInvalidName,
       kInvalidName},
      {"BMPString lone low surrogate", {{Attr{"2.5.4.3", {0xde, 0x00}, 0x1e}}}, kInvalidName, kInvalidName},
      {"BMPString high surrogate at the end",
       {{Attr{"2.5.4.3", {0x00, 0x41, 0xd8, 0x3d}, 0x1e}}},
       kInvalidName,
       kInvalidName},
  };
  // Each case is run twice: once as the subject under a fixed issuer, and once as the issuer of an
  // otherwise default spec. In the second run the common_name is the default "test.example".
  for (const auto& c : cases) {
    CertSpec s;
    // t::name encodes the relative names exactly, so any string tag or raw value octets can be
    // placed.
    s.subject_der = t::name(c.rdns);
    s.issuer = {{"2.5.4.3", "Issuer"}};
    const CertRecord r = summarize(s);
    EXPECT_EQ(r.subject, c.subject) << c.what;
    EXPECT_EQ(r.common_name, c.common_name) << c.what;
    EXPECT_EQ(r.issuer_label, "Issuer") << c.what;

    // The issuer is shown by the same rule.
    CertSpec issued;
    issued.issuer_der = t::name(c.rdns);
    const CertRecord by = summarize(issued);
    EXPECT_EQ(by.issuer, c.subject) << c.what;
    EXPECT_EQ(by.issuer_label, c.common_name) << c.what;
    EXPECT_EQ(by.common_name, "test.example") << c.what;
  }
}

// self_signed is decided only by comparing the subject and issuer texts, not keys or signatures.
// Names that differ only in string tag, or two empty names, therefore count as self-signed.
TEST(CertificateSummary, SelfSignedComparesNameTexts) {
  CertSpec s;
  s.subject = {{"2.5.4.3", "Same"}};
  s.issuer = {{"2.5.4.3", "Same"}};  // another key may have signed it: the texts decide
  EXPECT_TRUE(summarize(s).self_signed);

  s.issuer = {{"2.5.4.3", "Other"}};
  EXPECT_FALSE(summarize(s).self_signed);

  // The whole names, not their common names.
  s.subject = {{"2.5.4.10", "A"}, {"2.5.4.3", "Same"}};
  s.issuer = {{"2.5.4.10", "B"}, {"2.5.4.3", "Same"}};
  EXPECT_FALSE(summarize(s).self_signed);
  // Reset so the next step varies only the subject's string tag.
  s.subject = {{"2.5.4.3", "Same"}};

  // A PrintableString and a UTF8String with the same text give the same text.
  s.subject_der = t::name({{t::attr("2.5.4.3", "Same", 0x13)}});
  s.issuer = {{"2.5.4.3", "Same"}};
  EXPECT_TRUE(summarize(s).self_signed);

  // Two empty names give two equal empty texts.
  s.subject_der = t::name({});
  s.issuer_der = t::name({});
  const CertRecord empty = summarize(s);
  EXPECT_EQ(empty.subject, "");
  EXPECT_EQ(empty.issuer, "");
  EXPECT_TRUE(empty.self_signed);
}

// The serial is the INTEGER's content octets in lower-case hex, joined by colons, as encoded.
// Leading zeros are not stripped and no sign is applied, so {0x00, 0x00, 0x7f} stays "00:00:7f".
// Empty content gives an empty text.
TEST(CertificateSummary, SerialKeepsEncodedOctets) {
  const struct {
    Bytes content;
    const char* text;
  } cases[] = {
      {{0x01}, "01"},
      {{0x00, 0xa1, 0xb2}, "00:a1:b2"},
      {{0x00, 0x00, 0x7f}, "00:00:7f"},  // non-minimal, kept as encoded
      {{0xff}, "ff"},                    // negative
      {{}, ""},
  };
  for (const auto& c : cases) {
    CertSpec s;
    s.serial = c.content;
    EXPECT_EQ(summarize(s).serial, c.text);
  }
}

// OIDs in the summary's table map to short names; any other OID is shown in dotted form.
TEST(CertificateSummary, SignatureAlgorithmNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.840.113549.1.1.4", "MD5-RSA"},
      {"1.2.840.113549.1.1.5", "SHA1-RSA"},
      {"1.2.840.113549.1.1.11", "SHA256-RSA"},
      {"1.2.840.113549.1.1.12", "SHA384-RSA"},
      {"1.2.840.113549.1.1.13", "SHA512-RSA"},
      {"1.2.840.113549.1.1.10", "RSA-PSS"},
      {"1.2.840.10045.4.1", "ECDSA-SHA1"},
      {"1.2.840.10045.4.3.2", "ECDSA-SHA256"},
      {"1.2.840.10045.4.3.3", "ECDSA-SHA384"},
      {"1.2.840.10045.4.3.4", "ECDSA-SHA512"},
      {"1.2.840.10040.4.3", "DSA-SHA1"},
      {"1.3.101.112", "Ed25519"},
      {"1.2.840.113549.1.1.14", "1.2.840.113549.1.1.14"},  // sha224WithRSAEncryption: not in the table
      {"1.3.101.113", "1.3.101.113"},
  };
  // Only the signature OID differs from make_cert's defaults.
  for (const auto& [oid, name] : cases) {
    CertSpec s;
    s.sig_oid = oid;
    EXPECT_EQ(summarize(s).sig_alg, name) << oid;
  }
}

// Size rules shown here: RSA uses the modulus INTEGER, and a modulus whose first octet has its
// high bit set counts as 0 bits, still named "RSA-0". Key octets that fail to parse, or carry
// trailing data, fall back to the dotted OID with 0 bits. EC bits come from the point: an
// uncompressed point of 2n+1 octets gives 8n, so 133 octets give 528. A compressed point of n+1
// octets also gives 8n, and an unknown form or empty point gives 0. The curve name falls back to
// "EC" when the curve is unknown or not named by OID.
TEST(CertificateSummary, KeyAlgorithmAndSize) {
  using t::alg_id;
  using t::bit_string;
  using t::ec_spki;
  using t::integer;
  using t::integer_raw;
  using t::null_value;
  using t::oid;
  using t::seq;
  const char* rsa = "1.2.840.113549.1.1.1";
  const char* ec = "1.2.840.10045.2.1";
  // An EC point of len octets whose first octet is the form byte; the remaining filler value is
  // irrelevant.
  auto point = [](std::uint8_t first, std::size_t len) {
    Bytes p(len, 0x11);
    p[0] = first;
    return p;
  };
  const Bytes p256_params = oid("1.2.840.10045.3.1.7");
  const struct {
    const char* what;
    Bytes spki;
    const char* key_alg;
    std::uint32_t bits;
  } cases[] = {
      {"RSA 2048", t::rsa_spki(2048), "RSA-2048", 2048},
      {"RSA 1024", t::rsa_spki(1024), "RSA-1024", 1024},
      {"RSA modulus without its leading zero",
       seq({alg_id(rsa, null_value()), bit_string(seq({integer_raw(Bytes(256, 0xc3)), integer(65537)}))}), "RSA-0", 0},
      {"RSA key octets that do not parse", seq({alg_id(rsa, null_value()), bit_string({0x30, 0x03, 0x02, 0x01})}),
       "1.2.840.113549.1.1.1", 0},
      {"RSA key with trailing data",
       seq({alg_id(rsa, null_value()),
            bit_string(t::cat({seq({integer_raw(Bytes(129, 0x01)), integer(3)}), Bytes{0x00}}))}),
       "1.2.840.113549.1.1.1", 0},
      {"EC P-256", ec_spki("1.2.840.10045.3.1.7", t::p256_point()), "EC P-256", 256},
      {"EC P-384", ec_spki("1.3.132.0.34", t::p384_point()), "EC P-384", 384},
      {"EC P-521, 66-octet coordinates", ec_spki("1.3.132.0.35", point(0x04, 133)), "EC P-521", 528},
      {"EC secp256k1", ec_spki("1.3.132.0.10", point(0x04, 65)), "EC secp256k1", 256},
      {"EC compressed point", ec_spki("1.2.840.10045.3.1.7", point(0x03, 33)), "EC P-256", 256},
      {"EC unknown point form", ec_spki("1.2.840.10045.3.1.7", point(0x05, 65)), "EC P-256", 0},
      {"EC empty point", ec_spki("1.2.840.10045.3.1.7", {}), "EC P-256", 0},
      {"EC explicit curve parameters",
       seq({alg_id(ec, seq({integer(1), seq({oid("1.2.840.10045.1.1"), integer(7)})})), bit_string(t::p256_point())}),
       "EC EC", 256},
      {"EC parameters absent", seq({alg_id(ec), bit_string(t::p256_point())}), "EC EC", 256},
      {"EC unknown curve", ec_spki("1.3.132.0.33", point(0x04, 57)), "EC EC", 224},
      {"Ed25519", t::ed25519_spki(), "Ed25519", 256},
      {"Ed448", seq({alg_id("1.3.101.113"), bit_string(Bytes(57, 0x22))}), "1.3.101.113", 0},
      {"DSA 2048",
       seq({alg_id("1.2.840.10040.4.1", seq({integer(23), integer(11), integer(4)})),
            bit_string(integer_raw(Bytes(256, 0x44)))}),
       "DSA", 1024},
      {"DSA key that does not parse", seq({alg_id("1.2.840.10040.4.1"), bit_string({0x04, 0x01, 0x00})}),
       "1.2.840.10040.4.1", 0},
      {"GOST 2012",
       seq({alg_id("1.2.643.7.1.1.1.1", seq({oid("1.2.643.2.2.35.1")})), bit_string(t::octet_string(Bytes(64, 7)))}),
       "1.2.643.7.1.1.1.1", 0},
  };
  // The SPKI replaces the whole key field, so only the key differs from the defaults.
  for (const auto& c : cases) {
    CertSpec s;
    s.spki_der = c.spki;
    const CertRecord r = summarize(s);
    EXPECT_EQ(r.key_alg, c.key_alg) << c.what;
    EXPECT_EQ(r.key_bits, c.bits) << c.what;
  }
}

// A basicConstraints or SAN extension that appears twice, fails to decode or has trailing data is
// ignored as if absent, while the certificate is still accepted. SANs keep DNS names and IPv4 text
// in encounter order. Other name kinds and wrong-length iPAddress entries are dropped singly. A
// universal-class element voids the whole SAN list.
TEST(CertificateSummary, BasicConstraintsAndSubjectAltNames) {
  using t::extension;
  const Bytes bc_true = extension("2.5.29.19", t::basic_constraints_value(true), true);
  auto san = [](std::vector<Bytes> names) { return extension("2.5.29.17", t::san_value(names)); };
  const Bytes ipv4 = t::ip_address({192, 0, 2, 1});
  const Bytes ipv6 = t::ip_address(t::hex_bytes("20010db8000000000000000000000001"));
  const struct {
    const char* what;
    std::vector<Bytes> extensions;
    bool is_ca;
    std::vector<std::string> sans;
  } cases[] = {
      {"no extensions", {}, false, {}},
      {"cA true", {bc_true}, true, {}},
      {"cA false", {extension("2.5.29.19", t::basic_constraints_value(false))}, false, {}},
      {"cA true with path length", {extension("2.5.29.19", t::seq({t::boolean(true), t::integer(0)}))}, true, {}},
      {"explicit cA false", {extension("2.5.29.19", t::seq({t::boolean(false)}))}, false, {}},
      {"two basic constraints", {bc_true, bc_true}, false, {}},
      {"basic constraints that do not decode", {extension("2.5.29.19", {0x30, 0x03, 0x01, 0x01, 0x01})}, false, {}},
      {"basic constraints with trailing data",
       {extension("2.5.29.19", t::cat({t::seq({t::boolean(true)}), {0x00}}))},
       false,
       {}},
      {"DNS, IPv4, IPv6 in that order",
       {san({t::dns_name("a.shop.example"), ipv4, ipv6}), bc_true},
       true,
       {"a.shop.example", "192.0.2.1"}},
      {"other kinds dropped, case and wildcards kept",
       {san({t::rfc822_name("a@b.example"), t::ctx_prim(6, t::bytes_of("https://x.example/")),
             t::ip_address({10, 0, 0}), t::dns_name("*.Shop.Example"), t::ip_address({0, 10, 200, 255}),
             t::ctx(4, t::simple_name({{"2.5.4.3", "dir"}})), t::ctx_prim(8, t::oid_content("1.2.3"))})},
       false,
       {"*.Shop.Example", "0.10.200.255"}},
      {"two SAN extensions", {san({t::dns_name("a.example")}), san({t::dns_name("b.example")})}, false, {}},
      {"SAN that does not decode", {extension("2.5.29.17", t::bytes_of("a.example"))}, false, {}},
      {"empty SAN sequence", {san({})}, false, {}},
      {"SAN with a universal-class element", {san({t::dns_name("a.example"), t::octet_string({1})})}, false, {}},
      // A dNSName beyond seven bits: its text unchanged when it is UTF-8,
      // dropped alone when it is not; the other names stay.
      {"dNSName in UTF-8",
       {san({t::dns_name("a.example"), t::dns_name("\xF0\x9F\x98\x9C.example"), ipv4})},
       false,
       {"a.example", "\xF0\x9F\x98\x9C.example", "192.0.2.1"}},
      {"dNSName that is not UTF-8",
       {san({t::dns_name("a.example"), t::dns_name("b\xE9.example"), t::dns_name("c.example")})},
       false,
       {"a.example", "c.example"}},
  };
  // Each case adds its extensions to an otherwise default certificate.
  for (const auto& c : cases) {
    CertSpec s;
    s.extra_extensions = c.extensions;
    const CertRecord r = summarize(s);
    EXPECT_EQ(r.is_ca, c.is_ca) << c.what;
    EXPECT_EQ(r.sans, c.sans) << c.what;
  }
  // IPv6 addresses stay out of sans, kept aside as addresses; any other
  // length of iPAddress is dropped.
  CertSpec s;
  s.extra_extensions = {
      san({ipv6, t::ip_address(Bytes(15, 1)), t::dns_name("a.example"), t::ip_address(Bytes(16, 0))})};
  const CertRecord r = summarize(s);
  EXPECT_EQ(r.sans, std::vector<std::string>{"a.example"});
  Ipv6Address doc{0x20, 0x01, 0x0d, 0xb8};
  doc[15] = 1;
  EXPECT_EQ(r.ipv6_sans, (std::vector<Ipv6Address>{doc, Ipv6Address{}}));
}

// Times are signed seconds since the Unix epoch. Both a pre-1970 value and one past 2049, beyond
// UTCTime's range, must round-trip through make_cert's encoding.
TEST(CertificateSummary, ValidityTimes) {
  CertSpec s;
  s.not_before = -1;         // 1969-12-31 23:59:59, a UTCTime
  s.not_after = 4102444800;  // 2100-01-01, a GeneralizedTime
  CertRecord r = summarize(s);
  EXPECT_EQ(r.not_before, -1);
  EXPECT_EQ(r.not_after, 4102444800);

  // Two-digit years: 49 is 2049, 50 is 1950.
  s.validity_der = t::seq({t::tlv(0x17, t::bytes_of("491231235959Z")), t::tlv(0x17, t::bytes_of("500101000000Z"))});
  // 2524607999 is 2049-12-31 23:59:59 and -631152000 is 1950-01-01 00:00:00. notBefore is later
  // than notAfter here, and the summary still accepts it.
  r = summarize(s);
  EXPECT_EQ(r.not_before, 2524607999);
  EXPECT_EQ(r.not_after, -631152000);
}

// The unique identifiers of version 2 sit between the key and the
// extensions: [1] issuerUniqueID, [2] subjectUniqueID, both BIT STRINGs.
TEST(CertificateSummary, UniqueIdentifiersAreSteppedOver) {
  const Bytes id = {0x00, 0x5a, 0x5a};  // no unused bits, two octets
  const struct {
    const char* what;
    std::vector<Bytes> ids;
  } cases[] = {
      {"issuerUniqueID", {t::ctx_prim(1, id)}},
      {"subjectUniqueID", {t::ctx_prim(2, id)}},
      {"both", {t::ctx_prim(1, id), t::ctx_prim(2, id)}},
  };
  // If the identifiers were not skipped correctly, the later extensions holding the SAN would be
  // misread or the certificate rejected.
  for (const auto& c : cases) {
    CertSpec s;
    s.dns_sans = {"ids.example"};
    s.unique_ids = c.ids;
    const CertRecord r = summarize(s);
    EXPECT_EQ(r.common_name, "test.example") << c.what;
    EXPECT_EQ(r.sans, std::vector<std::string>{"ids.example"}) << c.what;
  }
}

// Every rejection carries the same message and a non-empty cause. The cases cover a missing zone
// letter in a time, a validity with one time, an empty RDN SET, an extension lacking extnValue,
// and an outer length octet set to 0x80 (indefinite). They also cover an unsupported version and
// an extra element inside the outer SEQUENCE. Data inside the outer SEQUENCE is rejected, unlike
// data after it.
TEST(CertificateSummary, RejectsWhatIsNotACertificate) {
  const Bytes good = t::make_cert({});
  auto with_tbs = [](const Bytes& tbs) { return t::wrap_tbs(tbs, "1.2.840.113549.1.1.11"); };
  CertSpec bad_time;
  bad_time.validity_der = t::seq({t::tlv(0x17, t::bytes_of("230101000000")), t::utc_time(1900000000)});
  CertSpec no_time;
  no_time.validity_der = t::seq({t::utc_time(0)});
  CertSpec empty_rdn;
  empty_rdn.subject_der = t::seq({t::set({})});
  CertSpec bad_oid;
  bad_oid.subject_der = t::seq({t::set({t::seq({t::tlv(0x06, {0x55, 0x84}), t::tlv(0x0c, {0x61})})})});
  CertSpec bad_ext;
  bad_ext.extra_extensions = {t::seq({t::oid("2.5.29.19"), t::boolean(true)})};  // no extnValue
  Bytes indefinite = good;
  indefinite[1] = 0x80;

  Bytes inner_trailer = t::seq(
      {t::make_tbs({}), t::alg_id("1.2.840.113549.1.1.11", t::null_value()), t::bit_string({1, 2}), t::integer(0)});
  const struct {
    const char* what;
    Bytes der;
  } cases[] = {
      {"empty", {}},
      {"PEM text", t::bytes_of(t::to_pem(good))},
      {"a SEQUENCE that is no certificate", t::seq({t::integer(1), t::integer(2)})},
      {"indefinite length", indefinite},
      {"bad time", t::make_cert(bad_time)},
      {"one time only", t::make_cert(no_time)},
      {"empty RDN", t::make_cert(empty_rdn)},
      {"bad attribute OID", t::make_cert(bad_oid)},
      {"extension without value", t::make_cert(bad_ext)},
      {"unknown version", with_tbs(t::seq({t::ctx(0, t::integer(7)), t::integer(1)}))},
      {"data after the signature inside the certificate", inner_trailer},
  };
  for (const auto& c : cases) {
    auto r = summarize_certificate(c.der);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message, "not a valid X.509 certificate") << c.what;
    EXPECT_FALSE(r.error().cause.empty()) << c.what;
  }

  // Every truncation of a good certificate fails.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(summarize_certificate(std::span(good).first(n)).ok()) << n;
  }
}

#ifndef _WIN32
// Real certificates against what openssl prints for them.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Returns the rest of the line after the first occurrence of key, or empty when key is absent. On
// a last line with no newline, end is npos and substr keeps the rest of the text.
std::string field(const std::string& out, const std::string& key) {
  const auto at = out.find(key);
  if (at == std::string::npos) return {};
  const auto end = out.find('\n', at);
  return out.substr(at + key.size(), end - at - key.size());
}

// "Jan  2 03:04:05 2006 GMT" -> "20060102030405Z"
std::string openssl_date(const std::string& s) {
  // The month is its offset in this string divided by three, plus one: "Mar" sits at 6, giving 3.
  static const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const auto mon = std::string(kMonths).find(s.substr(0, 3)) / 3 + 1;
  // The day is space-padded by openssl, as in " 2", which stoi accepts.
  const int day = std::stoi(s.substr(4, 2));
  char buf[32];
  // The year sits at offset 16, and hour, minute and second digits at 7-8, 10-11 and 13-14.
  std::snprintf(buf, sizeof buf, "%s%02zu%02d%c%c%c%c%c%cZ", s.substr(16, 4).c_str(), mon, day, s[7], s[8], s[10],
                s[11], s[13], s[14]);
  return buf;
}

// The test is skipped when the bundle folder or openssl is missing. Files are sorted so the
// every-20th sample is the same on each run.
TEST(CertificateSummary, MatchesOpensslOnSystemCertificates) {
  const std::filesystem::path dir = "/usr/share/ca-certificates/mozilla";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no " << dir;
  if (run("openssl version 2>/dev/null").empty()) GTEST_SKIP() << "no openssl";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".crt") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  // A spread of the bundle: every 20th file.
  for (std::size_t i = 0; i < files.size(); i += 20) {
    const std::string path = files[i].string();
    // od -An prints the DER as hex octets without offsets, so keeping only hex digits leaves
    // exactly the certificate's hex text.
    const std::string der_text = run("openssl x509 -in '" + path + "' -outform DER | od -An -v -tx1");
    const Bytes der = t::hex_bytes([&] {
      std::string h;
      std::copy_if(der_text.begin(), der_text.end(), std::back_inserter(h), [](char c) { return std::isxdigit(c); });
      return h;
    }());
    const std::string info =
        run("openssl x509 -in '" + path + "' -noout -fingerprint -sha256 -serial -startdate -enddate");
    const CertRecord r = summarize(der);

    // openssl prints the fingerprint as upper-case hex pairs joined by colons.
    std::string fp = field(info, "Fingerprint=");
    std::erase(fp, ':');
    std::transform(fp.begin(), fp.end(), fp.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(r.fingerprint, fp) << path;

    // openssl prints the magnitude: no colons, upper case, no sign octet.
    std::string serial = r.serial;
    std::erase(serial, ':');
    // Only one sign octet is dropped, and only when more follows, so "00a1b2" compares as "A1B2"
    // while a lone "00" stays.
    if (serial.size() > 2 && serial.starts_with("00")) serial.erase(0, 2);
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(serial, field(info, "serial=")) << path;

    // Both sides become YYYYMMDDHHMMSSZ text: the record's seconds via the helper, openssl's dates
    // via openssl_date.
    EXPECT_EQ(t::time_text(r.not_before, false), openssl_date(field(info, "notBefore="))) << path;
    EXPECT_EQ(t::time_text(r.not_after, false), openssl_date(field(info, "notAfter="))) << path;
  }
}
#endif

}  // namespace
}  // namespace brimvale
