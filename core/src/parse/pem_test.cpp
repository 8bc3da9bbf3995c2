#include "parse/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brimvale::parse {
namespace {

std::vector<std::string> scan(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& b : scan_pem_certificates({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

const std::string kB = "-----BEGIN CERTIFICATE-----";
const std::string kE = "-----END CERTIFICATE-----";

TEST(PemScan, FindsCertificateBlocksInFileOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> blocks;
  } cases[] = {
      {"single block with text around", "subject=foo\n" + kB + "\nZm9v\n" + kE + "\ntrailer", {"foo"}},
      {"every ASCII whitespace byte is dropped", kB + " Zm\t9v\r\nYm\fFy \n" + kE, {"foobar"}},
      {"markers need no line breaks", kB + "Zm9v" + kE + kB + "YmFy" + kE, {"foo", "bar"}},
      {"empty body is still a block", kB + kE, {""}},
      {"bad Base64 drops only that block", kB + "Zm9\n" + kE + kB + "YmFy" + kE, {"bar"}},
      {"vertical tab is not whitespace", kB + "Zm9v\vYmFy" + kE, {}},
      {"other labels are plain text",
       "-----BEGIN PRIVATE KEY-----\nZm9v\n-----END PRIVATE KEY-----\n"
       "-----BEGIN TRUSTED CERTIFICATE-----\nZm9v\n-----END TRUSTED CERTIFICATE-----\n" +
           kB + "YmFy" + kE,
       {"bar"}},
      {"markers are case-sensitive", "-----begin certificate-----Zm9v-----end certificate-----", {}},
      {"begin without end ends the scan, earlier blocks stay", kB + "Zm9v" + kE + kB + "YmFy", {"foo"}},
      {"a second begin before the end belongs to the body", kB + "Zm9v" + kB + "YmFy" + kE, {}},
      {"marker after a partial one", "------BEGIN -----BEGIN CERTIFICATE-----Zm9v" + kE, {"foo"}},
      {"extra dashes before and after", "------BEGIN CERTIFICATE-----Zm9v" + kE + "-", {"foo"}},
      {"an extra dash before the end marker is body", kB + "Zm9v-" + kE, {}},
      {"marker split by the end of the text", "------BEGIN CERTIFICATE-----Zm9v" + kE.substr(0, 24), {}},
      {"truncated begin marker", "-----BEGIN CERTIFICATE----", {}},
      {"end marker alone", kE + "Zm9v" + kE, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.blocks) << c.name;
}

std::vector<std::string> scan_pkcs7(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& b : scan_pem_pkcs7({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

std::string block(std::string_view label, std::string_view body) {
  return "-----BEGIN " + std::string(label) + "-----\n" + std::string(body) + "\n-----END " + std::string(label) +
         "-----\n";
}

TEST(PemScan, FindsPkcs7BlocksOfTheThreeLabels) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> blocks;
  } cases[] = {
      {"each label, in file order",
       block("CMS", "Zm9v") + "text\n" + block("PKCS7", "YmFy") + block("PKCS #7 SIGNED DATA", "YmF6"),
       {"foo", "bar", "baz"}},
      {"certificate and other blocks are not PKCS#7",
       kB + "Zm9v" + kE + block("PKCS #7", "Zm9v") + block("PKCS7 ", "Zm9v") + block("CMS", "YmFy"),
       {"bar"}},
      {"a block ends at the end marker of its own label",
       "-----BEGIN CMS-----Zm9v-----END PKCS7----------END CMS-----",
       {}},
      {"an end marker of another label is body", "-----BEGIN PKCS7-----Zm9v-----END CMS-----", {}},
      {"begin without end ends the scan, earlier blocks stay",
       block("PKCS7", "Zm9v") + "-----BEGIN CMS-----YmFy",
       {"foo"}},
      {"bad Base64 drops only that block", block("PKCS7", "Zm9") + block("PKCS7", "YmFy"), {"bar"}},
      {"marker after a partial one", "-----BEGIN -----BEGIN PKCS7-----Zm9v-----END PKCS7-----", {"foo"}},
      {"labels are case-sensitive", block("pkcs7", "Zm9v"), {}},
      {"truncated begin marker", "-----BEGIN PKCS7----", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_pkcs7(c.text), c.blocks) << c.name;
  // The certificate scan still sees none of them.
  EXPECT_TRUE(scan(block("PKCS7", "Zm9v") + block("CMS", "Zm9v")).empty());
}

}  // namespace
}  // namespace brimvale::parse
