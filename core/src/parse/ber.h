// A BER reader for structures that streaming encoders write with indefinite
// lengths (CMS SignedData, PKCS#7 certificate bundles): a constructed element
// may use the indefinite length form and then ends with the end-of-contents
// octets 00 00. Everything else follows the DER cursor's rules (minimal
// definite lengths, at most 4 length octets). Like the DER cursor it never
// copies, and it finds the end of an indefinite element with one loop and a
// depth count, without recursion.
#pragma once

#include "parse/der.h"

namespace brimvale::ber {

using der::Bytes;
using der::Element;
using der::Tag;

class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(Bytes data) : data_(data) {}

  bool empty() const { return data_.empty(); }

  // Reads the next element; false (cursor unchanged) when it is malformed or
  // runs past the end. For an indefinite-length element `content` ends before
  // its end-of-contents octets and `encoded` includes them. An end-of-contents
  // marker is never an element.
  [[nodiscard]] bool read_element(Element& out);

  // Reads the next element, which must carry tag t; its content becomes `content`.
  [[nodiscard]] bool read(Tag t, Cursor& content);
  // Like read(), but when the next element is absent or carries another tag,
  // succeeds with present = false and consumes nothing.
  [[nodiscard]] bool read_optional(Tag t, Cursor& content, bool& present);

 private:
  [[nodiscard]] bool next_is(Tag t) const;

  Bytes data_;
};

}  // namespace brimvale::ber
