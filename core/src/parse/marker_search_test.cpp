#include "parse/marker_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace brimvale::parse {
namespace {

constexpr std::string_view kMarkers[] = {
    "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", "PRIVATE KEY-----", "-----BEGIN ", "-----", "Y"};

// The search compares sixteen starts at a time: the marker is placed at every
// offset of such a chunk, at the end of the text and after near misses that
// share its anchor bytes, and the answer must be std::string_view::find's.
// Each test runs with the widest loops the processor has, and again without
// AVX2.
class MarkerSearch : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { allow_avx2_marker_search(GetParam()); }
  void TearDown() override { allow_avx2_marker_search(true); }
};
INSTANTIATE_TEST_SUITE_P(Widths, MarkerSearch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Widest" : "WithoutAvx2"; });

TEST_P(MarkerSearch, AgreesWithAPlainSearch) {
  std::mt19937 rng(7);
  for (std::string_view marker : kMarkers) {
    // a near miss: the marker with a middle byte changed, anchors intact
    std::string decoy(marker);
    if (decoy.size() > 2) decoy[decoy.size() / 2] ^= 0x20;
    for (std::size_t length = 0; length < 80; ++length) {
      for (int round = 0; round < 20; ++round) {
        std::string text(length, '\0');
        for (char& c : text) c = static_cast<char>(rng() & 0xff);
        if (round % 2 == 0 && length >= decoy.size())
          text.replace(rng() % (length - decoy.size() + 1), decoy.size(), decoy);
        if (round % 3 != 0 && length >= marker.size()) {
          text.replace(rng() % (length - marker.size() + 1), marker.size(), marker);
        }
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, length / 2, length, length + 3}) {
          EXPECT_EQ(find_marker(text, from, marker), std::string_view(text).find(marker, from))
              << "marker " << marker << ", length " << length << ", from " << from;
        }
      }
    }
  }
}

TEST_P(MarkerSearch, FindsTheLeftmostOfManyAndNothingInBinaryNoise) {
  std::string noise(1 << 20, '\0');
  std::mt19937 rng(11);
  for (char& c : noise) c = static_cast<char>(rng() & 0xff);
  for (std::size_t at = noise.find("-----"); at != std::string::npos; at = noise.find("-----", at)) noise[at] = 'x';
  EXPECT_EQ(find_marker(noise, 0, "-----BEGIN CERTIFICATE-----"), std::string_view::npos);

  const std::string text = "----BEGIN CERTIFICATE----- -----BEGIN CERTIFICATE----- -----BEGIN CERTIFICATE-----";
  EXPECT_EQ(find_marker(text, 0, "-----BEGIN CERTIFICATE-----"), 27u);
  EXPECT_EQ(find_marker(text, 28, "-----BEGIN CERTIFICATE-----"), 55u);
}

}  // namespace
}  // namespace brimvale::parse
