#include "parse/ber.h"

namespace brimvale::ber {
namespace {

// Universal tag 0 is reserved for the end-of-contents octets 00 00.
bool is_tag_zero(const der::Header& h) { return h.tag.cls == der::TagClass::universal && h.tag.number == 0; }
bool is_end_of_contents(const der::Header& h) { return h.tag == der::universal(0) && h.length == 0; }

// d starts with the content of an indefinite-length element. Finds the
// end-of-contents octets that close it: definite elements are stepped over
// whole, nested indefinite ones raise the depth and their own end lowers it.
[[nodiscard]] bool find_end(Bytes d, std::size_t& content_length) {
  std::size_t pos = 0;
  std::size_t depth = 1;
  for (;;) {
    der::Header h;
    if (!der::parse_header(d.subspan(pos), h, true)) return false;
    if (is_end_of_contents(h)) {
      if (--depth == 0) {
        content_length = pos;
        return true;
      }
      pos += h.size;
    } else if (is_tag_zero(h)) {
      return false;
    } else if (h.indefinite) {
      ++depth;
      pos += h.size;
    } else {
      if (h.length > d.size() - pos - h.size) return false;
      pos += h.size + h.length;
    }
  }
}

}  // namespace

bool Cursor::read_element(Element& out) {
  der::Header h;
  if (!der::parse_header(data_, h, true) || is_tag_zero(h)) return false;
  const Bytes after = data_.subspan(h.size);
  std::size_t length = h.length;
  std::size_t trailer = 0;
  if (h.indefinite) {
    if (!find_end(after, length)) return false;
    trailer = 2;
  } else if (length > after.size()) {
    return false;
  }
  out.tag = h.tag;
  out.content = after.first(length);
  out.encoded = data_.first(h.size + length + trailer);
  data_ = data_.subspan(h.size + length + trailer);
  return true;
}

bool Cursor::next_is(Tag t) const {
  der::Header h;
  return der::parse_header(data_, h, true) && h.tag == t;
}

bool Cursor::read(Tag t, Cursor& content) {
  Cursor copy = *this;
  Element e;
  if (!copy.read_element(e) || e.tag != t) return false;
  content = Cursor(e.content);
  *this = copy;
  return true;
}

bool Cursor::read_optional(Tag t, Cursor& content, bool& present) {
  present = false;
  if (!next_is(t)) return true;
  if (!read(t, content)) return false;
  present = true;
  return true;
}

}  // namespace brimvale::ber
