/*
 * Checks the three sniffers together on hand-written prefixes and on real container files. sniff
 * folds their answers into one Kind, so each case tests both that its own sniffer matches and that
 * the other two do not.
 */
#include "parse/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "temp_tree.h"
#include "test_certs.h"

namespace brimvale::parse {
namespace {

using testing::Bytes;

// Lets the cases write hex in space-separated groups, one per element or header.
Bytes hex(std::string_view h) {
  std::string s(h);
  std::erase(s, ' ');
  return testing::hex_bytes(s);
}

Bytes file(const std::string& rel) {
  const std::string s = testing::read_text(std::string(BRIMVALE_TESTDATA) + "/" + rel);
  return Bytes(s.begin(), s.end());
}

enum class Kind { none, jks, jceks, pfx, pkcs7 };

// Each sniffer may be asked twice; the later calls only choose the answer once the hit count has
// shown that at most one is true.
Kind sniff(const Bytes& b) {
  const auto ks = keystore_format(b);
  const int hits = (ks ? 1 : 0) + (looks_like_pfx(b) ? 1 : 0) + (looks_like_pkcs7(b) ? 1 : 0);
  if (hits > 1) return Kind::none;  // never two kinds at once
  if (ks) return *ks == KeystoreFormat::jks ? Kind::jks : Kind::jceks;
  if (looks_like_pfx(b)) return Kind::pfx;
  if (looks_like_pkcs7(b)) return Kind::pkcs7;
  return Kind::none;
}

TEST(Sniff, TellsContainersByTheirFirstBytes) {
  // The DER PFX case stops after the OID while its headers claim far more bytes than follow, which
  // passes only because enter checks no length. The version 2, signedData authSafe, data and
  // missing [0] cases each differ from a match in a single element.
  const struct {
    const char* what;
    Bytes in;
    Kind kind;
  } cases[] = {
      {"JKS magic", hex("feedfeed 00000002"), Kind::jks},
      {"JCEKS magic alone", hex("cececece"), Kind::jceks},
      {"three magic bytes", hex("feedfe"), Kind::none},
      {"almost JKS", hex("feedfeec 00000002"), Kind::none},
      {"PFX, DER lengths (cut short: lengths are not checked)", hex("308209c1 020103 308209a7 06092a864886f70d010701"),
       Kind::pfx},
      {"PFX, indefinite lengths", hex("3080 020103 3080 06092a864886f70d010701 a080"), Kind::pfx},
      {"PFX version 2", hex("3082 09c1 020102 308209a7 06092a864886f70d010701"), Kind::none},
      {"PFX whose authSafe is signedData", hex("3082 09c1 020103 308209a7 06092a864886f70d010702"), Kind::none},
      {"PKCS#7, DER", hex("308201ad 06092a864886f70d010702 a082019e"), Kind::pkcs7},
      {"PKCS#7, indefinite", hex("3080 06092a864886f70d010702 a080 3080"), Kind::pkcs7},
      {"PKCS#7 data", hex("3080 06092a864886f70d010701 a080"), Kind::none},
      {"PKCS#7 without [0]", hex("3080 06092a864886f70d010702 3080"), Kind::none},
      {"a certificate", testing::make_cert({}), Kind::none},
      {"PEM text", testing::bytes_of("-----BEGIN PKCS7-----\n"), Kind::none},
      {"empty", {}, Kind::none},
      {"real PFX (AES)", file("pfx/aes.pfx"), Kind::pfx},
      {"real PFX (legacy)", file("pfx/legacy.pfx"), Kind::pfx},
      {"real JKS", file("keystore/store.jks"), Kind::jks},
      {"real JCEKS", file("keystore/store.jceks"), Kind::jceks},
      {"real PKCS#7, DER", file("pkcs7/chain.p7b"), Kind::pkcs7},
      {"real CMS, BER", file("pkcs7/signed-stream.p7m"), Kind::pkcs7},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.in), c.kind) << c.what;
}

}  // namespace
}  // namespace brimvale::parse
