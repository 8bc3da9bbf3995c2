/*
 * Decodes DER element headers and turns element contents into values. One private header parser
 * serves both the public parse_header, which may admit BER's indefinite length, and Cursor, which
 * accepts only definite lengths. Cursor reads work on a copy, or assign data_ last, so a read that
 * fails leaves the cursor where it was. The value readers check content octets for booleans,
 * object identifiers, bit strings and the two time forms. OIDs fall back to arbitrary-precision
 * decimal for arcs wider than 63 bits, and times are converted to Unix seconds through a
 * civil-date day count.
 */
#include "parse/der.h"

#include <algorithm>
#include <vector>

namespace brimvale::der {
namespace {

// The first octet splits into class (top two bits), the constructed flag (0x20) and a five-bit
// number, where 0x1f means the number follows in base-128 octets. On success header holds the
// octets consumed; the length is never compared with d here.
[[nodiscard]] bool header_at(Bytes d, Tag& tag, std::size_t& header, std::size_t& length, bool allow_indefinite,
                             bool& indefinite) {
  std::size_t i = 0;
  indefinite = false;
  if (d.empty()) return false;
  const std::uint8_t first = d[i++];
  tag.cls = static_cast<TagClass>(first >> 6);
  tag.constructed = (first & 0x20) != 0;
  tag.number = first & 0x1f;
  if (tag.number == 0x1f) {
    // High tag number form: base-128, minimal, at least 31, at most 32 bits.
    std::uint32_t n = 0;
    for (int count = 0;; ++count) {
      if (i >= d.size() || count == 5) return false;
      const std::uint8_t b = d[i++];
      // A first continuation octet of 0x80 adds only a leading zero group, so the number is not
      // minimal.
      if (count == 0 && b == 0x80) return false;
      // Refuses a shift that would push bits out of 32. For 1f 90 80 80 80 80, n becomes 0x10,
      // 0x800, 0x40000 and then 0x2000000, and the fifth octet fails here.
      if (n > (0xffffffffu >> 7)) return false;
      n = (n << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    // Numbers 0 to 30 fit the low-tag form, so the high-tag form is not minimal for them.
    if (n < 0x1f) return false;
    tag.number = n;
  }
  if (i >= d.size()) return false;
  const std::uint8_t len0 = d[i++];
  if (len0 < 0x80) {
    length = len0;
  } else if (len0 == 0x80) {
    // The indefinite form: BER only, and only for constructed elements.
    if (!allow_indefinite || !tag.constructed) return false;
    indefinite = true;
    length = 0;
  } else {
    // Long forms beyond 4 octets are refused.
    const std::size_t count = len0 & 0x7f;
    // The subtraction is safe because the check above left i <= d.size(). len0 of 0x81..0xff gives
    // a count of at least 1, so the shift below is never by a negative amount.
    if (count > 4 || d.size() - i < count) return false;
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < count; ++k) n = (n << 8) | d[i++];
    // For example, 81 7f encodes 127, which the one-octet short form already holds.
    if (n < 0x80) return false;                       // short form was required
    // For example, 82 00 80 has 0 as its top octet and is rejected.
    if ((n >> (8 * (count - 1))) == 0) return false;  // leading zero octet
    length = static_cast<std::size_t>(n);
  }
  header = i;
  return true;
}

// Parses identifier and length octets at the start of d. On success sets the
// tag, the header size and the content length (not yet checked against d).
[[nodiscard]] bool definite_header(Bytes d, Tag& tag, std::size_t& header, std::size_t& length) {
  bool indefinite = false;
  return header_at(d, tag, header, length, false, indefinite);
}

// The caller must ensure pos + n is within c; the time parsers check the exact content size first.
[[nodiscard]] bool digits(Bytes c, std::size_t pos, std::size_t n, unsigned& out) {
  unsigned v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t ch = c[pos + k];
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (m 1..12, d 1..31).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  // Floors the division for negative years, so yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// MMDDHHMMSSZ from pos onwards, for the given year.
[[nodiscard]] bool finish_time(Bytes c, std::size_t pos, unsigned year, std::int64_t& seconds) {
  unsigned mon, day, hour, min, sec;
  if (!digits(c, pos, 2, mon) || !digits(c, pos + 2, 2, day) || !digits(c, pos + 4, 2, hour) ||
      !digits(c, pos + 6, 2, min) || !digits(c, pos + 8, 2, sec) || c[pos + 10] != 'Z') {
    return false;
  }
  static constexpr unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12 || day < 1) return false;
  // February gains a day in leap years, so 29 February 1900 fails while 29 February 2000 passes.
  const unsigned max_day = kMonthDays[mon - 1] + (mon == 2 && is_leap(year) ? 1 : 0);
  if (day > max_day || hour > 23 || min > 59 || sec > 59) return false;
  seconds = days_from_civil(year, mon, day) * 86400 + hour * 3600 + min * 60 + sec;
  return true;
}

// Decimal text of a big unsigned number given in base-128 digits.
std::string big_decimal(const std::vector<std::uint8_t>& base128, unsigned subtract) {
  std::vector<std::uint32_t> dec{0};  // little-endian base 10^9 limbs
  for (std::uint8_t d : base128) {
    std::uint64_t carry = d;
    for (auto& limb : dec) {
      // At most (10^9 - 1) * 128 plus a carry below 128, which fits 64 bits.
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * 128 + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    if (carry) dec.push_back(static_cast<std::uint32_t>(carry));
  }
  // Subtract a small number (the 80 folded into the first sub-identifier).
  std::uint64_t borrow = subtract;
  for (auto& limb : dec) {
    if (borrow == 0) break;
    if (limb >= borrow) {
      limb = static_cast<std::uint32_t>(limb - borrow);
      borrow = 0;
    } else {
      limb = static_cast<std::uint32_t>(limb + 1000000000 - borrow);
      borrow = 1;
    }
  }
  while (dec.size() > 1 && dec.back() == 0) dec.pop_back();
  // The top limb is printed without padding; every lower limb is padded to 9 digits.
  std::string out = std::to_string(dec.back());
  for (std::size_t i = dec.size() - 1; i-- > 0;) {
    std::string part = std::to_string(dec[i]);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

}  // namespace

bool parse_header(Bytes d, Header& out, bool allow_indefinite) {
  return header_at(d, out.tag, out.size, out.length, allow_indefinite, out.indefinite);
}

// Comparing the length with data_.size() - header avoids overflow in header + length. data_ is
// reassigned only after every check, so a failure consumes nothing.
bool Cursor::read_element(Element& out) {
  Tag tag;
  std::size_t header = 0, length = 0;
  if (!definite_header(data_, tag, header, length)) return false;
  if (length > data_.size() - header) return false;
  out.tag = tag;
  out.content = data_.subspan(header, length);
  out.encoded = data_.first(header + length);
  data_ = data_.subspan(header + length);
  return true;
}

// The length is not checked against the data here, so next_is can be true for an element that read
// then rejects.
bool Cursor::peek_tag(Tag& out) const {
  std::size_t header = 0, length = 0;
  return definite_header(data_, out, header, length);
}

// Works on a copy, so a wrong tag or a bad element leaves *this unchanged.
bool Cursor::read(Tag t, Bytes& content) {
  Cursor copy = *this;
  Element e;
  if (!copy.read_element(e) || e.tag != t) return false;
  content = e.content;
  *this = copy;
  return true;
}

bool Cursor::read(Tag t, Cursor& content) {
  Bytes b;
  if (!read(t, b)) return false;
  content = Cursor(b);
  return true;
}

// Fails only when the next element carries t but cannot be read. An empty cursor or an unreadable
// header yields present = false.
bool Cursor::read_optional(Tag t, Bytes& content, bool& present) {
  present = false;
  if (!next_is(t)) return true;
  if (!read(t, content)) return false;
  present = true;
  return true;
}

bool parse_boolean(Bytes content, bool& out) {
  if (content.size() != 1 || (content[0] != 0x00 && content[0] != 0xff)) return false;
  out = content[0] == 0xff;
  return true;
}

bool valid_oid(Bytes content) {
  // A set high bit on the last octet means the final sub-identifier never ends.
  if (content.empty() || (content.back() & 0x80) != 0) return false;
  bool at_start = true;
  for (std::uint8_t b : content) {
    if (at_start && b == 0x80) return false;  // non-minimal sub-identifier
    at_start = (b & 0x80) == 0;
  }
  return true;
}

// A sub-identifier runs to its first octet with the high bit clear; the check at 284 closes an
// unterminated tail at the end of the content.
std::string oid_to_text(Bytes content) {
  std::string out;
  std::size_t i = 0;
  bool first = true;
  while (i < content.size()) {
    std::size_t end = i;
    while (end < content.size() && (content[end] & 0x80)) ++end;
    if (end < content.size()) ++end;
    std::uint64_t v = 0;
    // Nine 7-bit groups are 63 bits and fit v; longer groups go through big_decimal.
    const bool fits = end - i <= 9;  // 63 bits
    if (fits) {
      for (std::size_t k = i; k < end; ++k) v = (v << 7) | (content[k] & 0x7f);
    }
    if (first) {
      // First values below 80 hold arcs 0 or 1: 0x2a = 42 gives 42/40 = 1 and 42%40 = 2, so "1.2".
      // Larger values are arc 2, as in 1079 giving 2.999.
      if (fits && v < 80) {
        out += static_cast<char>('0' + v / 40);
        out += '.';
        out += std::to_string(v % 40);
      } else if (fits) {
        out += "2.";
        out += std::to_string(v - 80);
      } else {
        std::vector<std::uint8_t> digits;
        for (std::size_t k = i; k < end; ++k) digits.push_back(content[k] & 0x7f);
        out += "2.";
        out += big_decimal(digits, 80);
      }
      first = false;
    } else {
      out += '.';
      if (fits) {
        out += std::to_string(v);
      } else {
        std::vector<std::uint8_t> digits;
        for (std::size_t k = i; k < end; ++k) digits.push_back(content[k] & 0x7f);
        out += big_decimal(digits, 0);
      }
    }
    i = end;
  }
  return out;
}

bool parse_bit_string(Bytes content, Bytes& bits) {
  if (content.empty()) return false;
  const std::uint8_t unused = content[0];
  if (unused > 7) return false;
  if (content.size() == 1) {
    if (unused != 0) return false;
  } else if ((content.back() & ((1u << unused) - 1)) != 0) {
    return false;
  }
  bits = content.subspan(1);
  return true;
}

bool parse_utc_time(Bytes content, std::int64_t& seconds) {
  unsigned yy;
  if (content.size() != 13 || !digits(content, 0, 2, yy)) return false;
  // Two-digit years of 50 or more are 19xx, and the rest are 20xx.
  return finish_time(content, 2, yy >= 50 ? 1900 + yy : 2000 + yy, seconds);
}

bool parse_generalized_time(Bytes content, std::int64_t& seconds) {
  unsigned yyyy;
  if (content.size() != 15 || !digits(content, 0, 4, yyyy)) return false;
  return finish_time(content, 4, yyyy, seconds);
}

}  // namespace brimvale::der
