// A reader for the big-endian layouts of Java's DataOutput, which both Java
// keystores and Java serialization streams are written with: a non-owning,
// bounds-checked cursor over a byte span. Every read either takes all it asks
// for or fails and takes nothing; what it hands out aliases the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parse/der.h"

namespace brimvale::parse {

class BigEndianReader {
 public:
  explicit BigEndianReader(der::Bytes data) : d_(data) {}

  // Octets read so far, and what is left.
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return d_.size() - pos_; }
  der::Bytes rest() const { return d_.subspan(pos_); }

  [[nodiscard]] bool u8(std::uint8_t& out) {
    std::uint64_t v;
    if (!number(1, v)) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  [[nodiscard]] bool u16(std::uint16_t& out) {
    std::uint64_t v;
    if (!number(2, v)) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
  }
  [[nodiscard]] bool u32(std::uint32_t& out) {
    std::uint64_t v;
    if (!number(4, v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  [[nodiscard]] bool u64(std::uint64_t& out) { return number(8, out); }

  [[nodiscard]] bool bytes(std::uint64_t n, der::Bytes& out) {
    if (n > remaining()) return false;
    out = d_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  [[nodiscard]] bool skip(std::uint64_t n) {
    der::Bytes ignored;
    return bytes(n, ignored);
  }
  // writeUTF's form: a 16-bit length, then that many octets of modified
  // UTF-8, handed out as they are.
  [[nodiscard]] bool utf(der::Bytes& out) {
    std::uint16_t n;
    const std::size_t start = pos_;
    if (!u16(n)) return false;
    if (bytes(n, out)) return true;
    pos_ = start;
    return false;
  }

 private:
  [[nodiscard]] bool number(std::size_t octets, std::uint64_t& out) {
    if (octets > remaining()) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < octets; ++i) v = (v << 8) | d_[pos_ + i];
    pos_ += octets;
    out = v;
    return true;
  }

  der::Bytes d_;
  std::size_t pos_ = 0;
};

}  // namespace brimvale::parse
