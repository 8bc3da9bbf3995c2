#include "parse/embedded.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_certs.h"

namespace brimvale::parse {
namespace {

std::vector<std::string> scan(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& b : scan_embedded_certificates({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

std::string b64(std::string_view text) {
  return brimvale::testing::to_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

const std::string kB = "-----BEGIN CERTIFICATE-----";
const std::string kE = "-----END CERTIFICATE-----";

// A PEM block whose body decodes to `content`, in 64-column lines.
std::string pem(std::string_view content) {
  const std::string body = b64(content);
  std::string out = kB + "\n";
  for (std::size_t p = 0; p < body.size(); p += 64) out += body.substr(p, 64) + "\n";
  return out + kE + "\n";
}

// Lines of `width` symbols, each after `indent` and ending in `eol`.
std::string folded(std::string_view symbols, std::size_t width, std::string_view indent, std::string_view eol = "\n") {
  std::string out;
  for (std::size_t p = 0; p < symbols.size(); p += width) {
    out += indent;
    out += symbols.substr(p, width);
    out += eol;
  }
  return out;
}

// Every occurrence of `from` replaced.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
    text.replace(p, from.size(), to);
  }
  return text;
}

// Decoded blocks start like the DER SEQUENCE of a certificate ("0"); the
// Base64 of the long one goes on with "+/v7": both symbols that JSON writers
// may escape.
const std::string kLong = "0" + std::string(599, '\xfb');
const std::string kFoo = "0foo", kBar = "0bar";

TEST(EmbeddedScan, FindsValuesAndEscapedBlocks) {
  const std::string foo = pem(kFoo), bar = pem(kBar), long_pem = pem(kLong);
  std::string aligned = long_pem;  // a whole number of three-byte groups: Base64 without padding
  while (aligned.size() % 3 != 0) aligned += '\n';
  std::string unpadded = b64(foo + "\n");
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.erase(unpadded.find('='));

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> blocks;
  } cases[] = {
      // One-line values, the marker at byte 0, 1 and 2 of a group.
      {"kubeconfig value", "users:\n- name: admin\n  user:\n    client-certificate-data: " + b64(foo) + "\n", {kFoo}},
      {"the marker after one byte", "tls.crt: " + b64("\n" + foo) + "\n", {kFoo}},
      {"the marker after two bytes, at the end of the text", "tls.crt: " + b64("\r\n" + foo), {kFoo}},
      {"a chain after a preamble, quoted",
       "{\"ca\":\"" + b64("subject=CN = a\nissuer=CN = b\n" + foo + bar) + "\"}",
       {kFoo, kBar}},
      {"padding left off", "ca=" + unpadded + ";", {kFoo}},
      {"two values on one line", "a: " + b64(foo) + " b: " + b64(bar), {kFoo, kBar}},
      // Folded values.
      {"block scalar at 76 columns",
       "data:\n  tls.crt: |\n" + folded(b64(long_pem), 76, "    ") + "  tls.key: c2VjcmV0\n",
       {kLong}},
      {"folded scalar with CR LF line ends", "tls.crt: >-\r\n" + folded(b64(long_pem), 76, "\t", " \r\n"), {kLong}},
      {"Base64 file at 64 columns", folded(b64(foo + long_pem), 64, ""), {kFoo, kLong}},
      {"a lone line above at the indentation is another value",
       "  c2VjcmV0eA\n" + folded(b64(long_pem), 76, "  "),
       {kLong}},
      {"a stray symbol on a lone line below", folded(b64(aligned), 76, "  ") + "  x\n", {kLong}},
      {"lone values on consecutive lines",
       b64(foo) + "\n" + b64(bar) + "\n" + b64(aligned) + "\n" + b64(foo),
       {kFoo, kBar, kLong, kFoo}},
      {"other indentation ends the value", folded(b64(long_pem), 76, "    ") + "  " + b64(bar) + "\n", {kLong, kBar}},
      // PEM written inside strings.
      {"JSON string", "{\"cert\": \"" + replaced(long_pem, "\n", "\\n") + "\"}", {kLong}},
      {"CR LF, slash and plus escaped",
       "{\"cert\":\"" + replaced(replaced(replaced(long_pem, "/", "\\/"), "+", "\\u002B"), "\n", "\\r\\n") + "\"}",
       {kLong}},
      {"escaped twice", "\"{\\\"cert\\\": \\\"" + replaced(foo, "\n", "\\\\n") + "\\\"}\"", {kFoo}},
      {"YAML double-quoted with escaped line breaks",
       "cert: \"" + replaced(long_pem, "\n", "\\n\\\n  ") + "\"\n",
       {kLong}},
      {"a chain in one string", "\"" + replaced(foo + bar, "\n", "\\n") + "\"", {kFoo, kBar}},
      // What gives nothing.
      {"a plain PEM block is the PEM scan's", foo + "key: value\n", {}},
      {"prose about the markers",
       "Values start with LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t..., strings with " + kB + "\\n and end in " + kE + ".\n",
       {}},
      {"a value that decodes to garbage", "ca: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t" + std::string(4000, 'Q'), {}},
      {"a decoded block without end", "ca: " + b64(kB + "\nZm9v\n"), {}},
      {"an unknown escape", "\"" + kB + "\\nZm9v\\x\\n" + kE + "\"", {}},
      {"an escaped character above 0x7f", "\"" + kB + "\\nZm9v\\u00e9\\n" + kE + "\"", {}},
      {"an escaped body that is no Base64", "\"" + kB + "\\nZm9\\n" + kE + "\"", {}},
      {"a body that is no certificate", "\"" + replaced(pem("foo"), "\n", "\\n") + "\"", {}},
      // A string that ends before its end marker, or never, leaves its block
      // out and what follows is read on.
      {"a string ended early, then a value and a block",
       "{\"a\": \"" + kB + "\\nZm9v\", \"b\": \"" + b64(foo) + "\", \"c\": \"" + replaced(bar, "\n", "\\n") + "\"}",
       {kFoo, kBar}},
      {"a string without end, a value in it", kB + "\\nZm9v\nca: " + b64(foo) + "\n" + kB + "\\nMAMC", {kFoo}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.blocks) << c.name;
}

// The marker search skips ahead by a table; it must still stop at every
// marker a plain search finds, wherever it sits.
TEST(EmbeddedScan, MarkerSearchMissesNothing) {
  const std::string_view markers[] = {kBase64BeginMarkers[0], kBase64BeginMarkers[1], kBase64BeginMarkers[2],
                                      kEscapedBeginMarker};
  std::mt19937 rng(7);
  // Filler from the markers' own bytes, so that near-misses abound.
  const std::string alphabet = "LS0tQkVHSU4gRCRUdJTiBD-\\ EGIN\n";
  for (int round = 0; round < 600; ++round) {
    std::string text;
    const std::size_t length = rng() % (round % 2 == 0 ? 400 : 4000);  // long ones are searched in lanes
    while (text.size() < length) {
      if (rng() % 20 == 0) {
        const std::string_view m = markers[rng() % 4];
        text += m.substr(0, rng() % 3 == 0 ? rng() % m.size() : m.size());  // whole, or cut short
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    std::vector<std::pair<std::size_t, bool>> expected, got;
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (std::size_t m = 0; m < 4; ++m) {
        if (std::string_view(text).substr(i).starts_with(markers[m])) expected.emplace_back(i, m == 3);
      }
    }
    for (MarkerHit h = find_embedded_marker(text, 0); h.pos != kNoMarker; h = find_embedded_marker(text, h.pos + 1)) {
      got.emplace_back(h.pos, h.escaped);
    }
    ASSERT_EQ(got, expected) << text;
  }
}

// The markers are what the Base64 form of a begin marker holds at each of
// the three places it can start in a group, whatever the bytes around it.
TEST(EmbeddedScan, MarkersAreTheEncodedBeginMarker) {
  for (std::size_t before = 0; before < 3; ++before) {
    for (char around : {'\0', '\xff', 'x'}) {
      const std::string encoded = b64(std::string(before, around) + kB + std::string(2, around));
      EXPECT_NE(encoded.find(kBase64BeginMarkers[before]), std::string::npos) << before << " " << int(around);
    }
  }
}

}  // namespace
}  // namespace brimvale::parse
