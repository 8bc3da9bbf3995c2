/*
 * Checks that parse_ipv6_address reads each accepted spelling of an address to the same 16 bytes,
 * and that every other text yields no value. Expected addresses are built by the helper below,
 * which sets chosen bytes of an all-zero address.
 */
#include "brimvale/base/ip_address.h"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

// Starts from an all-zero address and sets each listed byte index to its value; a later pair for
// the same index overwrites an earlier one.
Ipv6Address with(std::initializer_list<std::pair<int, std::uint8_t>> octets) {
  Ipv6Address a{};
  for (auto [i, v] : octets) a[static_cast<std::size_t>(i)] = v;
  return a;
}

TEST(Ipv6Address, SpellingsOfOneAddressReadAlike) {
  const Ipv6Address loopback = with({{15, 1}});
  const Ipv6Address doc = with({{0, 0x20}, {1, 0x01}, {2, 0x0d}, {3, 0xb8}, {15, 0x01}});
  const Ipv6Address mapped = with({{10, 0xff}, {11, 0xff}, {12, 192}, {13, 0}, {14, 2}, {15, 1}});
  // Each 16-bit group fills two bytes with its high byte first, so group n holding a small number
  // lands at byte 2n+1: "1:2:3:4:5:6:7::" sets bytes 1, 3, ..., 13 and leaves the last group zero.
  const std::pair<const char*, Ipv6Address> cases[] = {
      {"::1", loopback},
      {"0:0:0:0:0:0:0:1", loopback},
      {"0000:0::0001", loopback},
      {"::0.0.0.1", loopback},
      {"2001:db8::1", doc},
      {"2001:DB8:0:0:0:0:0:1", doc},
      {"::ffff:192.0.2.1", mapped},
      {"::", Ipv6Address{}},
      {"1::", with({{1, 1}})},
      {"1:2:3:4:5:6:7::", with({{1, 1}, {3, 2}, {5, 3}, {7, 4}, {9, 5}, {11, 6}, {13, 7}})},
  };
  // ASSERT stops on a failed parse so that *got is never read from an empty result.
  for (const auto& [text, address] : cases) {
    const auto got = parse_ipv6_address(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, address) << text;
  }
}

TEST(Ipv6Address, OtherTextIsNotAnAddress) {
  for (const char* text : {"",        ":",          ":::",         "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7",
                           "1::2::3", ":1::",       "1::2:",       "12345::",           "g::1",
                           "[::1]",   "::1%eth0",   "::1/128",     "10.0.0.1",          "shop.example",
                           "::1.2.3", "::01.2.3.4", "::256.0.0.1", "1.2.3.4::",         "1:2:3:4:5:6:7:1.2.3.4"}) {
    EXPECT_FALSE(parse_ipv6_address(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace brimvale
