/*
 * Checks sha256 against known digests, and checks that Sha256Stream gives the same digest however
 * the input is split.
 */
#include "brimvale/base/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brimvale {
namespace {

// Lowercase hex, high nibble first, so digests compare as readable strings.
std::string hex(const std::array<std::uint8_t, 32>& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::array<std::uint8_t, 32> digest_of(std::string_view s) {
  return sha256({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Sha256, KnownAnswers) {
  // FIPS 180-4 examples, plus a message long enough for several blocks.
  EXPECT_EQ(hex(digest_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(digest_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes goes through many 64-byte blocks in one call.
  EXPECT_EQ(hex(digest_of(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, StreamGivenPiecesOfAnySizeEqualsTheWhole) {
  std::string message;
  for (int i = 0; i < 5000; ++i) message += static_cast<char>(i * 7 + i / 13);
  // Pieces of 63, 64 and 65 bytes straddle the 64-byte block size. For several sizes the 5000-byte
  // message leaves a shorter last piece, which substr clips (23 bytes for size 63).
  for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u, 5000u}) {
    Sha256Stream s;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      const std::string_view p = std::string_view(message).substr(at, piece);
      s.update({reinterpret_cast<const std::uint8_t*>(p.data()), p.size()});
    }
    EXPECT_EQ(hex(s.finish()), hex(digest_of(message))) << piece;
  }
  // A stream finished without any update must match the empty-input digest.
  EXPECT_EQ(hex(Sha256Stream().finish()), hex(digest_of("")));
}

}  // namespace
}  // namespace brimvale
