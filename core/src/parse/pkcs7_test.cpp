#include "parse/pkcs7.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/pem.h"
#include "parse/sniff.h"
#include "temp_tree.h"
#include "test_certs.h"

namespace brimvale::parse {
namespace {

using testing::Bytes;
using testing::cat;
using testing::ctx;
using testing::oid;
using testing::seq;
using testing::set;

// Indefinite-length form: identifier, 0x80, content, end-of-contents.
Bytes indef(std::uint8_t tag, const Bytes& content) { return cat({{tag, 0x80}, content, {0x00, 0x00}}); }

const char* kSignedData = "1.2.840.113549.1.7.2";
const char* kData = "1.2.840.113549.1.7.1";

using testing::cert_named;
const Bytes kLeaf = cert_named("leaf.example");
const Bytes kCa = cert_named("ca.example");

std::vector<Bytes> owned(const std::vector<der::Bytes>& spans) {
  std::vector<Bytes> out;
  for (der::Bytes s : spans) out.emplace_back(s.begin(), s.end());
  return out;
}

Bytes file(const std::string& name) {
  const std::string s = testing::read_text(std::string(BRIMVALE_TESTDATA) + "/pkcs7/" + name);
  return Bytes(s.begin(), s.end());
}

// SignedData in DER the way `openssl crl2pkcs7 -nocrl` writes it.
Bytes der_bundle(const std::vector<Bytes>& certificate_set) {
  Bytes certs;
  for (const Bytes& c : certificate_set) certs = cat({certs, c});
  const Bytes signed_data = seq({testing::integer(1), set({}), seq({oid(kData)}), ctx(0, certs), set({})});
  return seq({oid(kSignedData), ctx(0, signed_data)});
}

// Streamed content: [0] and a constructed OCTET STRING, all indefinite.
const Bytes kStreamedContent =
    indef(0x30, cat({oid(kData), indef(0xa0, indef(0x24, testing::octet_string({0x68, 0x69})))}));

// The indefinite-length form of certificate bundles exported by Windows
// (30 80 06 09 ... a0 80 30 80 02 01 01 31 00 30 0b ... a0 80 30 82 ...) and
// written by streaming encoders: ContentInfo, [0], SignedData and the
// certificate set indefinite, the certificates themselves DER.
Bytes ber_bundle(const std::vector<Bytes>& certificate_set, const Bytes& crls = {}, const Bytes& signers = set({}),
                 const Bytes& encap = seq({oid(kData)})) {
  Bytes certs;
  for (const Bytes& c : certificate_set) certs = cat({certs, c});
  const Bytes signed_data = indef(0x30, cat({testing::integer(1), set({}), encap, indef(0xa0, certs), crls, signers}));
  return indef(0x30, cat({oid(kSignedData), indef(0xa0, signed_data)}));
}

TEST(Pkcs7, ReadsTheBundlesOfOpenssl) {
  const auto chain = scan_pem_certificates(file("chain.pem"));  // leaf, ca
  ASSERT_EQ(chain.size(), 2u);

  const Bytes der = file("chain.p7b");  // openssl crl2pkcs7 -nocrl, DER
  const auto from_der = read_pkcs7_certificates(der);
  ASSERT_TRUE(from_der.ok());
  EXPECT_EQ(owned(*from_der), chain);
  EXPECT_TRUE(looks_like_pkcs7(der));

  // The PEM form holds one "PKCS7" block with the same DER.
  const auto blocks = scan_pem_pkcs7(file("chain-pem.p7b"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], der);

  // openssl cms -sign -stream: BER with indefinite lengths, a constructed
  // OCTET STRING and a signer; certificates signer then its CA.
  const Bytes streamed = file("signed-stream.p7m");
  const auto from_ber = read_pkcs7_certificates(streamed);
  ASSERT_TRUE(from_ber.ok());
  EXPECT_EQ(owned(*from_ber), scan_pem_certificates(file("signed-chain.pem")));
  EXPECT_TRUE(looks_like_pkcs7(streamed));
}

TEST(Pkcs7, YieldsCertificatesInEncodedOrderAndSkipsOtherChoices) {
  const Bytes attribute_v2 = ctx(2, seq({testing::integer(1)}));
  const Bytes attribute_v1 = ctx(1, seq({}));
  const Bytes other_format = ctx(3, seq({oid("1.2.3"), testing::null_value()}));
  const Bytes crls = ctx(1, seq({seq({}), seq({}), testing::bit_string({})}));
  const Bytes signer = set({seq({testing::integer(1)})});
  const std::vector<Bytes> set_with_others = {kLeaf, attribute_v2, kCa, attribute_v1, other_format};
  const struct {
    const char* name;
    Bytes in;
    std::vector<Bytes> certs;
  } cases[] = {
      {"DER", der_bundle({kLeaf, kCa}), {kLeaf, kCa}},
      {"DER, other certificate choices", der_bundle(set_with_others), {kLeaf, kCa}},
      {"DER, trailing bytes", cat({der_bundle({kCa}), {0x00, 0x0a}}), {kCa}},
      {"BER, as Windows exports it", ber_bundle({kLeaf, kCa}), {kLeaf, kCa}},
      {"BER, streamed content, other choices, CRLs and a signer",
       ber_bundle(set_with_others, crls, signer, kStreamedContent),
       {kLeaf, kCa}},
      {"BER, an empty certificate set", ber_bundle({}), {}},
      {"no certificate set",
       seq({oid(kSignedData), ctx(0, seq({testing::integer(1), set({}), seq({oid(kData)}), set({})}))}),
       {}},
  };
  for (const auto& c : cases) {
    const auto r = read_pkcs7_certificates(c.in);
    ASSERT_TRUE(r.ok()) << c.name << ": kind " << static_cast<int>(r.error().kind);
    EXPECT_EQ(owned(*r), c.certs) << c.name;
    for (der::Bytes s : *r) {
      EXPECT_TRUE(s.data() >= c.in.data() && s.data() + s.size() <= c.in.data() + c.in.size()) << c.name;
    }
  }
}

TEST(Pkcs7, EveryShorterEncodingIsAnError) {
  for (const Bytes& whole :
       {der_bundle({kLeaf, kCa}), ber_bundle({kLeaf, kCa}, {}, set({seq({})}), kStreamedContent)}) {
    for (std::size_t n = 0; n < whole.size(); ++n) {
      EXPECT_FALSE(read_pkcs7_certificates(der::Bytes(whole.data(), n)).ok()) << n << " bytes";
    }
  }
}

TEST(Pkcs7, SaysWhatIsWrong) {
  using Kind = Pkcs7Error::Kind;
  const auto with_signed_data = [](const std::vector<Bytes>& fields) {
    return seq({oid(kSignedData), ctx(0, seq(fields))});
  };
  const Bytes version = testing::integer(1);
  const Bytes encap = seq({oid(kData)});
  const struct {
    const char* name;
    Bytes in;
    Kind kind;
    const char* content_type = nullptr;  // the other content type, for not_signed_data
  } cases[] = {
      {"empty", {}, Kind::bad_content_info},
      {"a certificate", kLeaf, Kind::bad_content_info},
      {"no content type", seq({ctx(0, seq({}))}), Kind::bad_content_info},
      {"data, not signedData", seq({oid(kData), ctx(0, testing::octet_string({1}))}), Kind::not_signed_data, kData},
      {"envelopedData", seq({oid("1.2.840.113549.1.7.3"), ctx(0, seq({}))}), Kind::not_signed_data,
       "1.2.840.113549.1.7.3"},
      {"no content", seq({oid(kSignedData)}), Kind::bad_signed_data},
      {"content not [0]", seq({oid(kSignedData), ctx(1, seq({}))}), Kind::bad_signed_data},
      {"something after the content", seq({oid(kSignedData), ctx(0, seq({})), testing::null_value()}),
       Kind::bad_signed_data},
      {"no signerInfos", with_signed_data({version, set({}), encap, ctx(0, kLeaf)}), Kind::bad_signed_data},
      {"a field after signerInfos", with_signed_data({version, set({}), encap, set({}), set({})}),
       Kind::bad_signed_data},
      {"version not an INTEGER", with_signed_data({set({}), set({}), encap, set({})}), Kind::bad_signed_data},
      {"certificates as a primitive [0]",
       with_signed_data({version, set({}), encap, testing::ctx_prim(0, kLeaf), set({})}), Kind::bad_signed_data},
      {"a broken certificate element",
       with_signed_data({version, set({}), encap, ctx(0, cat({kLeaf, {0x30, 0x05, 0x00}})), set({})}),
       Kind::bad_signed_data},
      {"an INTEGER in the certificate set", with_signed_data({version, set({}), encap, ctx(0, version), set({})}),
       Kind::not_certificate_choice},
      {"a [4] in the certificate set", with_signed_data({version, set({}), encap, ctx(0, ctx(4, seq({}))), set({})}),
       Kind::not_certificate_choice},
      {"indefinite without its end", cat({{0x30, 0x80}, oid(kSignedData), {0xa0, 0x80}}), Kind::bad_content_info},
  };
  for (const auto& c : cases) {
    const auto r = read_pkcs7_certificates(c.in);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    const Bytes type(r.error().content_type.begin(), r.error().content_type.end());
    EXPECT_EQ(type, c.content_type ? testing::oid_content(c.content_type) : Bytes{}) << c.name;
  }
}

}  // namespace
}  // namespace brimvale::parse
