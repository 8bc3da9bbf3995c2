/*
 * Tests the BER cursor on hand-written hex: whole elements in definite and indefinite form, inputs
 * it must refuse, and reading into the content of nested indefinite elements. hex drops the spaces
 * that group the octets.
 */
#include "parse/ber.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_certs.h"

namespace brimvale::ber {
namespace {

using Owned = testing::Bytes;
using testing::hex_bytes;

Owned hex(std::string_view h) {
  std::string s(h);
  std::erase(s, ' ');
  return hex_bytes(s);
}

TEST(BerCursor, ReadsDefiniteAndIndefiniteElements) {
  const struct {
    const char* what;
    std::string_view in;
    std::string_view content;  // hex
    std::size_t encoded;       // octets of the whole element
  } cases[] = {
      {"definite, as DER", "3003 020101", "020101", 5},
      {"indefinite", "3080 020101 0000", "020101", 7},
      {"empty indefinite", "3080 0000", "", 4},
      {"nested indefinite", "3080 a080 0500 0000 0401aa 0000", "a080050000000401aa", 13},
      {"constructed OCTET STRING", "2480 0402aabb 0401cc 0000", "0402aabb0401cc", 11},
      {"definite element holding 00 00 octets", "3080 04020000 0000", "04020000", 8},
      {"high tag number, indefinite", "bf8148 80 0500 0000", "0500", 8},
  };
  for (const auto& c : cases) {
    // A NULL after each: the cursor must stop exactly before it.
    const Owned in = testing::cat({hex(c.in), hex("0500")});
    Cursor cur(in);
    Element e;
    ASSERT_TRUE(cur.read_element(e)) << c.what;
    EXPECT_EQ(Owned(e.content.begin(), e.content.end()), hex(c.content)) << c.what;
    // encoded must be a view of the input from its first octet. For "3080 020101 0000" it is 7
    // octets: two of header, three of INTEGER, two of end-of-contents.
    EXPECT_EQ(e.encoded.data(), in.data()) << c.what;
    EXPECT_EQ(e.encoded.size(), c.encoded) << c.what;
    ASSERT_TRUE(cur.read_element(e)) << c.what;
    EXPECT_EQ(e.tag, der::kNull) << c.what;
    // The NULL must start right after the first element's encoded octets.
    EXPECT_EQ(e.encoded.data(), in.data() + c.encoded) << c.what;
    EXPECT_TRUE(cur.empty()) << c.what;
  }
}

// Each input fails in read_element; for instance "3080 2000" ends with a constructed tag 0, which
// is not the end-of-contents marker and is refused as tag zero.
TEST(BerCursor, RefusesWhatBerDoesNotAllow) {
  const struct {
    const char* what;
    std::string_view in;
  } cases[] = {
      {"empty", ""},
      {"an end-of-contents marker alone", "0000"},
      {"indefinite without its end", "3080 020101"},
      {"nested end missing", "3080 3080 0000"},
      {"primitive indefinite", "0480 aa 0000"},
      {"tag 0 with content inside", "3080 0001aa 0000"},
      {"end-of-contents marked constructed", "3080 2000"},
      {"definite element past its end inside", "3080 0405aa 0000"},
      {"DER header rules still hold", "3081 05 0500050005"},
  };
  for (const auto& c : cases) {
    const Owned in = hex(c.in);
    Cursor cur(in);
    Element e;
    EXPECT_FALSE(cur.read_element(e)) << c.what;
  }
}

TEST(BerCursor, ReadsIntoIndefiniteContent) {
  // SEQUENCE (indefinite) { INTEGER 1, [0] (indefinite) { NULL } }
  const Owned in = hex("3080 020101 a080 0500 0000 0000");
  Cursor cur(in);
  Cursor seq, inner;
  bool present = false;
  // Reading the SEQUENCE consumes it together with its end-of-contents octets, leaving cur empty,
  // while seq sees only the INTEGER and the [0] element.
  ASSERT_TRUE(cur.read(der::kSequence, seq));
  EXPECT_TRUE(cur.empty());
  Element e;
  ASSERT_TRUE(seq.read_element(e));
  EXPECT_EQ(e.tag, der::kInteger);
  // With the tag absent the call still succeeds, leaves present false and consumes nothing, so [0]
  // is still next.
  ASSERT_TRUE(seq.read_optional(der::context(1, true), inner, present));
  EXPECT_FALSE(present);
  ASSERT_TRUE(seq.read_optional(der::context(0, true), inner, present));
  EXPECT_TRUE(present);
  EXPECT_TRUE(seq.empty());
  ASSERT_TRUE(inner.read_element(e));
  EXPECT_EQ(e.tag, der::kNull);
  EXPECT_TRUE(inner.empty());
}

}  // namespace
}  // namespace brimvale::ber
