/*
 * Tests the DER reader on byte strings built from hex or by test helpers. Malformed headers must
 * fail without moving the cursor, and reads must hand out spans that alias the input. OIDs must
 * round-trip to dotted text, including arcs wider than 64 bits. Bit-string padding rules and
 * conversion of both time forms to Unix seconds, around the epoch, the two-digit-year pivot and
 * century leap years, are also covered.
 */
#include "parse/der.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_certs.h"

namespace brimvale::der {
namespace {

using Owned = testing::Bytes;  // der::Bytes is the non-owning view
using testing::bytes_of;
using testing::hex_bytes;

// Each case trips a different check. "five length octets" exceeds the 4-octet limit, 81 ff claims
// 255 octets with one present, and 82 ff supplies one of two length octets.
TEST(DerCursor, RejectsMalformedHeadersAndLeavesTheCursorWhereItWas) {
  const struct {
    const char* what;
    std::string_view hex;
  } cases[] = {
      {"empty", ""},
      {"identifier only", "30"},
      {"indefinite length",
       "3080020101"
       "0000"},
      {"long form for a short length", "04810100"},
      {"leading zero length octet", "0482008000"},
      {"five length octets", "048500000000010000"},
      {"length past the end", "0403aabb"},
      {"long length past the end", "0481ff00"},
      {"truncated long length", "0482ff"},
      {"high tag: non-minimal first octet", "1f800100"},
      {"high tag: number below 31", "1f1e00"},
      {"high tag: unterminated", "1f81"},
      {"high tag: more than 32 bits", "1f908080808000 00"},
  };
  // The space in the last case is only for reading and is erased before decoding. An unchanged
  // size() shows nothing was consumed.
  for (const auto& c : cases) {
    std::string hex(c.hex);
    std::erase(hex, ' ');
    const Owned in = hex_bytes(hex);
    Cursor cur(in);
    Element e;
    EXPECT_FALSE(cur.read_element(e)) << c.what;
    EXPECT_EQ(cur.size(), in.size()) << c.what;
  }
}

TEST(DerCursor, ReadsElementsWithoutCopying) {
  // High tag number [APPLICATION 200] constructed, a 200-octet long-form
  // OCTET STRING, then a SEQUENCE.
  const Owned big(200, 0xab);
  // 0x7f is application class (bits 01), constructed (0x20), with the high-tag escape; 81 48 gives
  // 128 + 72 = 200. Three tag octets, one length octet and two content octets make 6.
  const Owned in = testing::cat({testing::tlv_raw({0x7f, 0x81, 0x48}, {0x05, 0x00}), testing::tlv(0x04, big),
                                 testing::seq({testing::integer(5)})});
  Cursor cur(in);
  Element e;
  ASSERT_TRUE(cur.read_element(e));
  EXPECT_EQ(e.tag, (Tag{TagClass::application, true, 200}));
  EXPECT_EQ(e.content.size(), 2u);
  EXPECT_EQ(e.encoded.size(), 6u);

  Bytes octets;
  EXPECT_FALSE(cur.read(kSequence, octets));  // wrong tag: nothing consumed
  ASSERT_TRUE(cur.read(kOctetString, octets));
  EXPECT_EQ(octets.size(), 200u);
  // 6 octets of the first element plus the 04 81 c8 header (200 is 0xc8, so long form) put the
  // content at offset 9.
  EXPECT_EQ(octets.data(), in.data() + 9);  // aliases the input

  bool present = true;
  // The next element is a SEQUENCE, so this succeeds without consuming anything.
  ASSERT_TRUE(cur.read_optional(kBoolean, octets, present));
  EXPECT_FALSE(present);
  Cursor inner;
  ASSERT_TRUE(cur.read(kSequence, inner));
  EXPECT_TRUE(cur.empty());
  // inner sees only the SEQUENCE's content, so it ends after the single INTEGER.
  ASSERT_TRUE(inner.read(kInteger, octets));
  EXPECT_EQ(octets.size(), 1u);
  EXPECT_TRUE(inner.empty());

  // 128 octets: the first length that takes the long form (81 80).
  const Owned at_128 = testing::tlv(0x04, Owned(128, 0xcd));
  ASSERT_EQ(at_128[1], 0x81);
  ASSERT_EQ(at_128[2], 0x80);
  Cursor long_form(at_128);
  ASSERT_TRUE(long_form.read(kOctetString, octets));
  EXPECT_EQ(octets.size(), 128u);
  EXPECT_TRUE(long_form.empty());
}

// 2.999.3 takes the arc-2 path with a first value of 1079. 2^63 - 1 needs exactly nine 7-bit
// groups, the widest that still uses the 64-bit path.
TEST(DerOid, TextForm) {
  const char* dotted[] = {"1.2.840.113549.1.1.11",    "0.9.2342.19200300.100.1.25", "2.5.4.3", "1.3.101.112", "2.999.3",
                          "1.3.6.1.4.1.311.60.2.1.3", "2.25.9223372036854775807"};
  for (const char* d : dotted) {
    const Owned content = testing::oid_content(d);
    EXPECT_TRUE(valid_oid(content)) << d;
    EXPECT_EQ(oid_to_text(content), d);
  }
  // Arcs beyond 64 bits are written exactly: 2.25.<2^128 - 1> and a first
  // sub-identifier of 2^70 + 80 (arc 2.<2^70>).
  EXPECT_EQ(oid_to_text(hex_bytes("6983ffffffffffffffffffffffffffffffffff7f")),
            "2.25.340282366920938463463374607431768211455");
  // 81, nine 80s and 50 encode 2^70 + 80, so 80 is subtracted in big_decimal. The final 00 is arc
  // 0.
  EXPECT_EQ(oid_to_text(hex_bytes("818080808080808080805000")), "2.1180591620717411303424.0");
}

TEST(DerOid, RejectsBadEncodings) {
  // Empty content; 86 left unterminated; 80 opening the second sub-identifier; 80 opening the
  // first.
  for (std::string_view hex : {"", "2a86", "2a8048", "80012a"}) EXPECT_FALSE(valid_oid(hex_bytes(hex))) << hex;
}

TEST(DerBitString, UnusedBitsAndPadding) {
  Bytes bits;
  EXPECT_TRUE(parse_bit_string(hex_bytes("00"), bits));
  EXPECT_TRUE(bits.empty());
  // Four unused bits mask 0x0f, and f0 leaves them clear.
  EXPECT_TRUE(parse_bit_string(hex_bytes("04f0"), bits));
  EXPECT_EQ(bits.size(), 1u);
  EXPECT_FALSE(parse_bit_string(hex_bytes(""), bits));
  EXPECT_FALSE(parse_bit_string(hex_bytes("01"), bits));    // unused bits in an empty string
  EXPECT_FALSE(parse_bit_string(hex_bytes("08ff"), bits));  // more than 7 unused bits
  EXPECT_FALSE(parse_bit_string(hex_bytes("0800"), bits));  // the same, with no padding bit set
  EXPECT_FALSE(parse_bit_string(hex_bytes("04f8"), bits));  // padding bits set
}

TEST(DerTime, ConvertsToUnixSeconds) {
  const struct {
    const char* text;
    bool generalized;
    std::int64_t seconds;
  } ok[] = {
      {"700101000000Z", false, 0},
      {"691231235959Z", false, -1},
      {"491231235959Z", false, 2524607999},  // 2049
      {"500101000000Z", false, -631152000},  // 1950
      {"000229120000Z", false, 951825600},   // 2000 is a leap year
      {"20500101000000Z", true, 2524608000},
      {"19000101000000Z", true, -2208988800},
      {"00010101000000Z", true, -62135596800},
      {"99991231235959Z", true, 253402300799},
      {"20240229000000Z", true, 1709164800},
  };
  for (const auto& c : ok) {
    // s is seeded so that a success that never writes the result would fail the comparison.
    std::int64_t s = 12345;
    const Owned in = bytes_of(c.text);
    EXPECT_TRUE(c.generalized ? parse_generalized_time(in, s) : parse_utc_time(in, s)) << c.text;
    EXPECT_EQ(s, c.seconds) << c.text;
  }
  const struct {
    const char* text;
    bool generalized;
  } bad[] = {
      {"7001010000Z", false},        // no seconds
      {"700101000000", false},       // no Z
      {"700101000000+0100", false},  // offset
      {"701301000000Z", false},      // month 13
      {"700100000000Z", false},      // day 0
      {"700431000000Z", false},      // 31 April
      {"700229000000Z", false},      // 1970 is no leap year
      {"700101240000Z", false},      // hour 24
      {"700101006000Z", false},      // minute 60
      {"700101000060Z", false},      // second 60
      {"70010100000aZ", false},      // not a digit
      {"19000229000000Z", true},     // 1900 is no leap year
      {"20230101000000.5Z", true},   // fractional seconds
      {"202301010000Z", true},       // too short
      {"20230101000000z", true},     // lower-case z
  };
  // "20230101000000.5Z" fails on its length of 17, and the lower-case z fails the check for 'Z'.
  for (const auto& c : bad) {
    std::int64_t s;
    const Owned in = bytes_of(c.text);
    EXPECT_FALSE(c.generalized ? parse_generalized_time(in, s) : parse_utc_time(in, s)) << c.text;
  }
}

}  // namespace
}  // namespace brimvale::der
