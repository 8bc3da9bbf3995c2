/*
 * Reads JSON text, either whole into a Value tree through a recursive-descent Parser or piece by
 * piece through Cursor, whose Impl inherits the same Parser and so shares its position,
 * first-error record and depth limit. Every parsing method returns false on failure after
 * set_error has recorded the first message and byte position, and callers propagate that false
 * straight up. Cursor calls must follow the document's shape: begin an object or array, call
 * next_member or next_item before each value, read or skip that value, then check end. The
 * remaining functions turn values back into short text for type-error messages.
 */
#include "brimvale/base/json_read.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "base/json_bytes.h"
#include "brimvale/base/text.h"

namespace brimvale::json {

// Linear search in document order; with duplicate names the first member wins, and a missing name
// gives nullptr.
const Value* Value::find(std::string_view name) const {
  for (const Member& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

namespace {

// Holds a view of the text, not a copy, so the text must outlive every call. Values are built by
// appending into the Value passed in, which is why callers hand in a fresh or cleared one.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  // Lets Cursor reuse one parser for a new text; max_depth_ is kept and the error record is
  // cleared.
  void reset(std::string_view text) {
    s_ = text;
    pos_ = 0;
    error_.clear();
    error_pos_ = 0;
  }

  // The text must be exactly one value with only whitespace around it: "[1] x" parses the array,
  // then stops at byte 4 with "trailing characters".
  Status run(Value& v) {
    if (!value(v, 0)) return fail();
    skip_ws();
    if (pos_ != s_.size()) {
      set_error("trailing characters");
      return fail();
    }
    return ok_status();
  }

 protected:
  // The offset reported is where the first error was recorded, not where parsing stopped.
  Error fail() const { return Error{"invalid JSON: " + error_ + " at byte " + std::to_string(error_pos_), {}}; }

  // Only the first error is kept, so callers further out that also fail cannot overwrite the
  // precise inner cause; always returns false so a caller can write return set_error(...).
  bool set_error(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
      error_pos_ = pos_;
    }
    return false;
  }

  // Only the four JSON whitespace bytes count; any other byte ends the run.
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // On a mismatch pos_ is not moved, so "nul" reports "expected value" at the literal's first
  // byte.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return set_error("expected value");
    pos_ += word.size();
    return true;
  }

  // Dispatches on the first byte; depth counts the containers already open, and is raised before
  // array or object checks it against the limit. Any byte not claimed here falls to number, which
  // reports "expected value" if it is not a digit or minus.
  bool value(Value& out, std::size_t depth) {
    skip_ws();
    if (pos_ >= s_.size()) return set_error("unexpected end of input");
    switch (s_[pos_]) {
      case 'n':
        out.kind = Kind::null;
        return literal("null");
      case 't':
        out.kind = Kind::boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Kind::boolean;
        out.boolean = false;
        return literal("false");
      case '"':
        out.kind = Kind::string;
        return string(out.string);
      case '[':
        return array(out, depth + 1);
      case '{':
        return object(out, depth + 1);
      default:
        return number(out);
    }
  }

  // With max_depth 4, "[[[[]]]]" reaches depth 4 and passes, while a fifth bracket gives 5 > 4 and
  // fails before recursing further, which bounds the stack. The empty case is taken before the
  // loop, so "[1,]" sends ']' to value and fails there.
  bool array(Value& out, std::size_t depth) {
    if (depth > max_depth_) return set_error("nesting too deep");
    out.kind = Kind::array;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      // The item is added before it is parsed, so after a failure out still holds a partly filled
      // last item.
      out.items.emplace_back();
      if (!value(out.items.back(), depth)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return set_error("unexpected end of input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return set_error("expected `,` or `]`");
    }
  }

  // Same shape as array; members are appended in document order and duplicate names are all kept.
  bool object(Value& out, std::size_t depth) {
    if (depth > max_depth_) return set_error("nesting too deep");
    out.kind = Kind::object;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      // Names must be strings; an unquoted name such as {a:1} fails here.
      if (pos_ >= s_.size() || s_[pos_] != '"') return set_error("expected member name");
      out.members.emplace_back();
      Member& m = out.members.back();
      if (!string(m.name)) return false;
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return set_error("expected `:`");
      ++pos_;
      if (!value(m.value, depth)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return set_error("unexpected end of input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return set_error("expected `,` or `}`");
    }
  }

  // pos_ never exceeds s_.size(), so the subtraction cannot wrap. Reads four hex digits of either
  // case, e.g. "00e9" gives 0xE9; on a bad digit pos_ steps back so the error points at that
  // digit.
  bool hex4(char32_t& out) {
    if (s_.size() - pos_ < 4) return set_error("unexpected end of input in escape");
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        --pos_;
        return set_error("invalid \\u escape");
      }
    }
    out = v;
    return true;
  }

  // Expects pos_ on the opening quote and appends the decoded content to out without clearing it.
  // Raw bytes below 0x20 are rejected, bytes from 0x80 must start a well-formed UTF-8 sequence and
  // are copied as they are, and plain bytes are copied in runs.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return set_error("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return set_error("control character in string");
      if (c >= 0x80) {
        const Utf8Step step = decode_utf8(s_, pos_);
        if (!step.valid) return set_error("invalid UTF-8 in string");
        out.append(s_.substr(pos_, step.length));
        pos_ += step.length;
        continue;
      }
      if (c != '\\') {
        // A run of plain characters at once.
        const std::size_t end = plain_run_end(s_, pos_ + 1);
        out.append(s_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      // Past the backslash; the escape letter must follow before the end of the text.
      ++pos_;
      if (pos_ >= s_.size()) return set_error("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          // A trailing surrogate may only appear as the second half of a pair.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error("lone trailing surrogate in \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return set_error("lone leading surrogate in \\u escape");
            pos_ += 2;
            char32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return set_error("lone leading surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // Steps back so the error position is the unknown escape letter rather than the byte
          // after it.
          --pos_;
          return set_error("invalid escape");
      }
    }
  }

  // Where the first significant digit of a valid JSON number sits relative to
  // the decimal point (1 for 1.5, 0 for 0.5, -1 for 0.05), exponent included.
  static long long decimal_magnitude(std::string_view num) {
    // Expects text that number has already checked, so every exponent character after the sign is
    // a digit.
    std::size_t epos = num.find_first_of("eE");
    long long exp10 = 0;
    if (epos != std::string_view::npos) {
      std::string_view e = num.substr(epos + 1);
      bool neg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      for (char c : e) {
        // Stops growing once it passes 10^9, so a very long exponent cannot overflow yet stays far
        // past any double's range with its sign intact.
        if (exp10 < 1000000000) exp10 = exp10 * 10 + (c - '0');
      }
      if (neg) exp10 = -exp10;
      num = num.substr(0, epos);
    }
    if (!num.empty() && num[0] == '-') num.remove_prefix(1);
    std::size_t dot = num.find('.');
    std::string_view int_part = num.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : num.substr(dot + 1);
    for (std::size_t i = 0; i < int_part.size(); ++i) {
      // "1e400" gives 1 + 400 = 401, so it is too large; "1e-400" gives 1 - 400 = -399.
      if (int_part[i] != '0') return static_cast<long long>(int_part.size() - i) + exp10;
    }
    for (std::size_t j = 0; j < frac.size(); ++j) {
      if (frac[j] != '0') return -static_cast<long long>(j) + exp10;
    }
    // All-zero digits have no significant digit and count as not too large.
    return 0;
  }

  // Scans the strict JSON grammar before converting: optional minus, no leading zero before other
  // digits ("01" fails), and at least one digit after a point or exponent ("1." and "1e" fail).
  // Text without point or exponent is tried as a 64-bit integer first; everything else becomes a
  // double.
  bool number(Value& out) {
    std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digit = [&](std::size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
    // number is value's fallback, so a text that starts with neither digit nor minus is reported
    // as a missing value.
    if (!digit(pos_)) return set_error(negative ? "invalid number" : "expected value");
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit(pos_)) return set_error("invalid number");
    } else {
      while (digit(pos_)) ++pos_;
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (!digit(pos_)) return set_error("invalid number");
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit(pos_)) return set_error("invalid number");
      while (digit(pos_)) ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (!is_float) {
      const char* digits = first + (negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      auto [p, ec] = std::from_chars(digits, last, magnitude);
      if (ec == std::errc() && p == last) {
        // 2^63 is the magnitude of INT64_MIN, which cannot be negated from a positive int64_t and
        // so is set directly.
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          out.kind = Kind::uinteger;
          out.uinteger = magnitude;
          return true;
        }
        // Magnitude 0 means "-0", which goes on to floating point so its negative zero is kept;
        // beyond 2^63, "-9223372036854775809" becomes a double.
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          out.kind = Kind::integer;
          out.integer = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
          return true;
        }
        // "-0" and integers beyond 64 bits are read as floating point.
      }
    }
    double d = 0;
    // Converts the whole text, sign included, so negative values need no further handling.
    auto [p, ec] = std::from_chars(first, last, d);
    // Out of range is resolved with decimal_magnitude: "1e400" (401) fails, while "1e-400" (-399)
    // becomes 0.0 with the number's sign.
    if (ec == std::errc::result_out_of_range) {
      // Too small reads as zero; too large has no value we can hold.
      if (decimal_magnitude(std::string_view(first, static_cast<std::size_t>(last - first))) > 0) {
        // The position goes back to the number's start so the error points at it.
        pos_ = start;
        return set_error("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != last) {
      pos_ = start;
      return set_error("invalid number");
    }
    out.kind = Kind::floating;
    out.floating = d;
    return true;
  }

  // A view of the text being parsed; the parser never owns it.
  std::string_view s_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  // Empty while no error has been recorded; good() and set_error depend on this.
  std::string error_;
  std::size_t error_pos_ = 0;
};

// A string the way a debug print shows it: quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    // A byte that does not start a well-formed character shows as U+FFFD.
    const Utf8Step step = decode_utf8(s, i);
    const char32_t cp = step.cp;
    // An invalid sequence advances a single byte, so each bad byte is shown once and the scan
    // resynchronises on the next byte.
    const std::size_t n = step.valid ? step.length : 1;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else if (!step.valid) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace

// Adds a stack of open containers to the Parser so that a caller can pull one member or item at a
// time. next returns false both at a close and on an error, so after a false a caller must check
// good() to tell them apart.
class Cursor::Impl : public Parser {
 public:
  explicit Impl(std::size_t max_depth) : Parser({}, max_depth) {}

  void start(std::string_view text) {
    reset(text);
    open_.clear();
  }

  // The limit counts the containers already open plus this one, matching how Parser counts depth.
  bool begin(char open) {
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != open)
      return set_error(open == '{' ? "expected an object" : "expected an array");
    if (open_.size() + 1 > max_depth_) return set_error("nesting too deep");
    ++pos_;
    open_.push_back(true);
    return true;
  }

  // Past the separator before the next member or item; false at the close.
  bool next(char close) {
    if (open_.empty()) return set_error("not in an object or array");
    skip_ws();
    if (pos_ >= s_.size()) return set_error("unexpected end of input");
    if (s_[pos_] == close) {
      ++pos_;
      open_.pop_back();
      return false;
    }
    if (open_.back()) {
      open_.back() = false;
      return true;
    }
    if (s_[pos_] != ',') return set_error(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    ++pos_;
    return true;
  }

  // The name is cleared and then decoded in full, escapes included.
  bool member(std::string& name) {
    if (!next('}')) return false;
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != '"') return set_error("expected member name");
    name.clear();
    if (!Parser::string(name)) return false;
    return colon();
  }

  // name views either the text itself or scratch, so it stays valid only while the text lives and
  // until scratch is reused.
  bool member(std::string_view& name, std::string& scratch) {
    if (!next('}')) return false;
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != '"') return set_error("expected member name");
    if (!text_view(name, scratch)) return false;
    return colon();
  }

  bool colon() {
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != ':') return set_error("expected `:`");
    ++pos_;
    return true;
  }

  bool text(std::string& out) {
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != '"') return set_error("expected a string");
    out.clear();
    return Parser::string(out);
  }

  // Most strings hold no escapes and no multi-byte characters: they are
  // seen in place.
  bool text_view(std::string_view& out, std::string& scratch) {
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != '"') return set_error("expected a string");
    const std::size_t end = plain_run_end(s_, pos_ + 1);
    if (end < s_.size() && s_[end] == '"') {
      out = s_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return true;
    }
    scratch.clear();
    if (!Parser::string(scratch)) return false;
    out = scratch;
    return true;
  }

  // Reuses number's scan and range rules; accepts only values that fit in int64_t, so 1.5 fails,
  // and so does 9223372036854775808, read as an unsigned 2^63 above INT64_MAX.
  bool whole(std::int64_t& out) {
    skip_ws();
    if (pos_ >= s_.size()) return set_error("unexpected end of input");
    scratch_.kind = Kind::null;
    if (!number(scratch_)) return false;
    if (scratch_.kind == Kind::integer) {
      out = scratch_.integer;
    } else if (scratch_.kind == Kind::uinteger && scratch_.uinteger <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(scratch_.uinteger);
    } else {
      return set_error("expected a whole number");
    }
    return true;
  }

  // A mismatch records no error and leaves the position after the whitespace, so a false here
  // means "not null" and ok() stays true.
  bool is_null() {
    skip_ws();
    if (s_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

  // The skipped value is fully parsed and checked, then discarded; depth starts at the number of
  // open containers so the nesting limit covers the whole document. The clears are needed because
  // parsing appends to scratch_.
  bool pass() {
    // Strings passed over reuse the scratch value's room.
    scratch_.string.clear();
    scratch_.items.clear();
    scratch_.members.clear();
    return value(scratch_, open_.size());
  }

  bool at_end() {
    skip_ws();
    // Only whitespace may follow the last close.
    if (pos_ != s_.size()) return set_error("trailing characters");
    return true;
  }

  bool good() const { return error_.empty(); }
  Error failure() const { return fail(); }

 private:
  std::vector<bool> open_;  // per open object or array: whether its first member is still to come
  // Receives numbers read by whole and values passed over by pass, so neither needs a Value of its
  // own.
  Value scratch_;
};

Cursor::Cursor(std::size_t max_depth) : impl_(std::make_unique<Impl>(max_depth)) {}
Cursor::~Cursor() = default;
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
// Clears the error and the open-container stack; the text must outlive every later call until the
// next reset.
void Cursor::reset(std::string_view text) { impl_->start(text); }
bool Cursor::begin_object() { return impl_->begin('{'); }
bool Cursor::begin_array() { return impl_->begin('['); }
bool Cursor::next_member(std::string& name) { return impl_->member(name); }
bool Cursor::next_member(std::string_view& name, std::string& scratch) { return impl_->member(name, scratch); }
// The same separator logic as next_member, with ']' as the close and no name.
bool Cursor::next_item() { return impl_->next(']'); }
bool Cursor::string(std::string& out) { return impl_->text(out); }
bool Cursor::string(std::string_view& out, std::string& scratch) { return impl_->text_view(out, scratch); }
bool Cursor::integer(std::int64_t& out) { return impl_->whole(out); }
bool Cursor::null() { return impl_->is_null(); }
bool Cursor::skip() { return impl_->pass(); }
bool Cursor::end() { return impl_->at_end(); }
bool Cursor::ok() const { return impl_->good(); }
Error Cursor::error() const { return impl_->failure(); }

// Builds a fresh Value; on failure only the error is returned.
Result<Value> parse(std::string_view text, std::size_t max_depth) {
  Value v;
  if (Status parsed = Parser(text, max_depth).run(v); !parsed.ok()) return parsed.error();
  return v;
}

// Every field is reset because Parser appends to the string, items and members and sets only the
// fields its kind needs, so leftovers from a previous value would otherwise survive.
Status parse_into(std::string_view text, Value& out, std::size_t max_depth) {
  out.kind = Kind::null;
  out.boolean = false;
  out.integer = 0;
  out.uinteger = 0;
  out.floating = 0;
  out.string.clear();
  out.items.clear();
  out.members.clear();
  return Parser(text, max_depth).run(out);
}

// Takes the shortest scientific digits that read back to v, then rewrites them: digits without the
// point, and kk, the decimal point's place after the first digit. For 1.5e2: digits "15", kk 3, k
// 1, giving "150.0"; for 1e-3: kk -2, giving "0.001"; for 1e20: kk 21 > 16 with one digit, giving
// "1e20".
std::string format_float(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // Non-finite values are written as words rather than digits.
  if (sci == "inf" || sci == "-inf" || sci == "nan" || sci == "-nan") {
    return sci[0] == '-' ? "-inf" : (sci == "inf" ? "inf" : "NaN");
  }
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(epos + 1);
  // The plus is dropped because from_chars does not accept a leading '+'.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  // value = digits * 10^k; kk = position of the decimal point from the first digit.
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  const int k = kk - length;
  // Whole numbers up to 16 digits get trailing zeros and ".0", so 2.0 prints "2.0", not "2".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Names a value for messages about an unexpected type; signed and unsigned integers both read as
// "integer", arrays as "sequence" and objects as "map".
std::string describe_unexpected(const Value& v) {
  switch (v.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::integer:
      return "integer `" + std::to_string(v.integer) + "`";
    case Kind::uinteger:
      return "integer `" + std::to_string(v.uinteger) + "`";
    case Kind::floating:
      return "floating point `" + format_float(v.floating) + "`";
    case Kind::string:
      return "string " + debug_quote(v.string);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "unknown";
}

}  // namespace brimvale::json
