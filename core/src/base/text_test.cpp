#include "brimvale/base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brimvale {
namespace {

struct Case {
  std::string_view in;
  std::string_view out;
};

TEST(SanitizeUtf8, ReplacesEachMaximalInvalidSubpart) {
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid 2- and 4-byte forms kept
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                                  // truncated 4-byte form: one U+FFFD
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead is never valid
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong 3-byte: second byte out of range
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"a\x80\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},  // stray continuation bytes, one each
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf16, ConvertsBothWaysAndRepairsWhatIsNotWellFormed) {
  // Well-formed text makes the round trip unchanged.
  for (std::u16string_view s :
       {u"", u"C:\\certs\\a.pem", u"k\u00e4se\u6f22", u"\U0001F600.pem", u"Gr\u00fc\u00dfe \U0001F511"}) {
    EXPECT_TRUE(is_valid_utf16(s));
    EXPECT_EQ(utf8_to_utf16<char16_t>(utf16_to_utf8(s)), s);
  }
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(u"\U0001F600")), "\xF0\x9F\x98\x80");  // a pair is one code point
  EXPECT_EQ(utf8_to_utf16<char16_t>("a\u00e9\u6f22\U0001F600"), u"a\u00e9\u6f22\U0001F600");

  // Unpaired surrogates: each becomes U+FFFD.
  struct Broken {
    std::u16string utf16;
    std::string utf8;
  } broken[] = {
      {{u'a', 0xD800, u'b'}, "a\uFFFDb"},              // high alone
      {{u'a', 0xDC00, u'b'}, "a\uFFFDb"},              // low alone
      {{u'x', 0xD800}, "x\uFFFD"},                     // high at the end
      {{0xD800, 0xD800, 0xDC00}, "\uFFFD\U00010000"},  // the second high pairs
      {{0xDC00, 0xD800}, "\uFFFD\uFFFD"},              // reversed pair
  };
  for (const auto& c : broken) {
    EXPECT_FALSE(is_valid_utf16(std::u16string_view(c.utf16))) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(c.utf16)), c.utf8);
  }
  // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
  EXPECT_EQ(utf8_to_utf16<char16_t>("x\xffy"), u"x\ufffdy");
  EXPECT_EQ(utf8_to_utf16<char16_t>("a\xff\x62\xF0\x9F\x98"), u"a\uFFFDb\uFFFD");
}

#ifndef _WIN32
TEST(PathDisplayText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_display_text("/tmp/\xE9t\xC3\xA9/x.pem"), "/tmp/\xEF\xBF\xBDt\xC3\xA9/x.pem");
}
#endif

TEST(PathFromUtf8, KeepsEveryCharacter) {
  for (const char* name : {"plain.pem", "k\u00e4se/\u6f22\u5b57.crt", "\U0001F511 keys"}) {
    EXPECT_EQ(path_display_text(path_from_utf8(name)), name);
  }
#ifdef _WIN32
  EXPECT_EQ(path_from_utf8("k\u00e4se").native(), L"k\u00e4se");
#else
  EXPECT_EQ(path_from_utf8("k\u00e4se").native(), "k\xC3\xA4se");
#endif
}

TEST(UnicodeWhitespace, FollowsTheWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Zero-width space, BOM, NUL, next line's neighbours and the Mongolian vowel separator are not White_Space.
  for (char32_t c : {0x00, 0x1F, 0x84, 0x200B, 0xFEFF, 0x180E, 0x2060, 0x1FFF, 0x200C}) {
    EXPECT_FALSE(is_unicode_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TrimUnicodeWhitespace, TrimsBothEndsOnly) {
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80host\xC2\xA0", "host"},                        // U+3000 ... U+00A0
      {"\xE2\x80\xA8x\xE2\x80\x8A", "x"},                          // U+2028 ... U+200A
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is kept
      {"\xC3\xA9", "\xC3\xA9"},
      {"x\x80 ", "x\x80"},  // a stray byte is not white space and does not derail the scan
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(UnicodeLower, FullMappingWithSpecialCasingAndFinalSigma) {
  const Case cases[] = {
      {"", ""},
      {"WWW.Example.COM", "www.example.com"},
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ -> àéî
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + U+0307
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},                  // ΣΑΣ -> σας
      {"\xCE\xA3", "\xCF\x83"},                                                  // lone sigma is not final
      {"\xCE\x91\xCE\xA3 \xCE\x91", "\xCE\xB1\xCF\x82 \xCE\xB1"},                // word end before a space
      {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                                // apostrophe is case-ignorable
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},                // ... and is skipped on both sides
      {"\xCE\x91.\xCE\xA3", "\xCE\xB1.\xCF\x82"},                                // full stop is case-ignorable too
      {"1\xCE\xA3", "1\xCF\x83"},                                                // a digit is not cased
      {"\xE1\x8E\xA0\xE1\x8F\xB5", "\xEA\xAD\xB0\xE1\x8F\xBD"},                  // Cherokee Ꭰ -> ꭰ, Ᏽ -> ᏽ
      {"\xF0\x90\x90\x80\xF0\x90\x90\xA7", "\xF0\x90\x90\xA8\xF0\x90\x91\x8F"},  // Deseret 𐐀𐐧 -> 𐐨𐑏
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                              // ẞ -> ß
      {"\xE2\x84\xAA", "k"},                                                     // Kelvin sign
      {"\xC7\x85", "\xC7\x86"},                                                  // titlecase ǅ -> ǆ
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                                  // no case
      {"A\xFF"
       "B\xC0\xAF",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid bytes sanitised first
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brimvale
