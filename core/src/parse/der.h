// A DER reader: a non-owning, bounds-checked cursor over a byte span.
// Reading never copies; every element handed out aliases the input. Only
// definite, minimally encoded lengths are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brimvale::der {

using Bytes = std::span<const std::uint8_t>;

enum class TagClass : std::uint8_t { universal = 0, application = 1, context = 2, private_use = 3 };

struct Tag {
  TagClass cls = TagClass::universal;
  bool constructed = false;
  std::uint32_t number = 0;

  bool operator==(const Tag&) const = default;
};

constexpr Tag universal(std::uint32_t number, bool constructed = false) {
  return {TagClass::universal, constructed, number};
}
constexpr Tag context(std::uint32_t number, bool constructed) { return {TagClass::context, constructed, number}; }

inline constexpr Tag kBoolean = universal(1);
inline constexpr Tag kInteger = universal(2);
inline constexpr Tag kBitString = universal(3);
inline constexpr Tag kOctetString = universal(4);
inline constexpr Tag kNull = universal(5);
inline constexpr Tag kOid = universal(6);
inline constexpr Tag kUtcTime = universal(23);
inline constexpr Tag kGeneralizedTime = universal(24);
inline constexpr Tag kSequence = universal(16, true);
inline constexpr Tag kSet = universal(17, true);

// One element: its tag, its content octets and its whole encoding.
struct Element {
  Tag tag;
  Bytes content;
  Bytes encoded;
};

// The identifier and length octets of one element.
struct Header {
  Tag tag;
  std::size_t size = 0;    // octets of identifier and length
  std::size_t length = 0;  // content octets; 0 for the indefinite form
  bool indefinite = false;
};

// Parses the header at the start of d under the rules of Cursor::read_element
// (the length is not checked against d). With allow_indefinite, the
// indefinite length form of BER is accepted for constructed elements.
[[nodiscard]] bool parse_header(Bytes d, Header& out, bool allow_indefinite = false);

class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(Bytes data) : data_(data) {}

  bool empty() const { return data_.empty(); }
  std::size_t size() const { return data_.size(); }

  // Reads the next element; false (cursor unchanged) when it is malformed or
  // runs past the end.
  [[nodiscard]] bool read_element(Element& out);

  // Tag of the next element without consuming it.
  [[nodiscard]] bool peek_tag(Tag& out) const;
  [[nodiscard]] bool next_is(Tag t) const {
    Tag got;
    return peek_tag(got) && got == t;
  }

  // Reads the next element, which must carry tag t; its content becomes `content`.
  [[nodiscard]] bool read(Tag t, Cursor& content);
  [[nodiscard]] bool read(Tag t, Bytes& content);
  // Like read(), but when the next element is absent or carries another tag,
  // succeeds with present = false and consumes nothing.
  [[nodiscard]] bool read_optional(Tag t, Bytes& content, bool& present);

  // Reads the next element and drops it.
  [[nodiscard]] bool skip_element() {
    Element e;
    return read_element(e);
  }

 private:
  Bytes data_;
};

// Value readers working on content octets.

// BOOLEAN content: exactly one octet, 0x00 or 0xFF.
[[nodiscard]] bool parse_boolean(Bytes content, bool& out);

// OBJECT IDENTIFIER content: non-empty, every sub-identifier minimally encoded
// and terminated.
[[nodiscard]] bool valid_oid(Bytes content);

// Dotted decimal text of valid OID content ("1.2.840.113549.1.1.11"); arcs of
// any size are written exactly.
std::string oid_to_text(Bytes content);

// BIT STRING content: the unused-bits octet (0..7, zero for an empty string,
// padding bits zero) then the bits. `bits` gets the octets after the first.
[[nodiscard]] bool parse_bit_string(Bytes content, Bytes& bits);

// "YYMMDDHHMMSSZ" (years 50..99 are 19xx, 00..49 are 20xx) or
// "YYYYMMDDHHMMSSZ", to seconds since 1970-01-01 00:00:00 UTC.
[[nodiscard]] bool parse_utc_time(Bytes content, std::int64_t& seconds);
[[nodiscard]] bool parse_generalized_time(Bytes content, std::int64_t& seconds);

}  // namespace brimvale::der
