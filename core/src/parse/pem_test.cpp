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

}  // namespace
}  // namespace brimvale::parse
