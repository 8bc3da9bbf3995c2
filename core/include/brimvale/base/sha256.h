#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace brimvale {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// SHA-256 of bytes given piece by piece, for data too large to hold at once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything given; the stream is not used after.
  std::array<std::uint8_t, 32> finish();

 private:
  void* state_ = nullptr;
};

}  // namespace brimvale
