#include "brimvale/base/json_stream.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_bytes.h"

namespace brimvale::json {
namespace {

class Source {
 public:
  explicit Source(std::istream& in) : in_(in) {}

  // The next byte, or -1 at the end of the stream (or on a read error).
  int peek() {
    if (at_ == size_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_]);
  }
  int get() {
    const int c = peek();
    if (c >= 0) {
      ++at_;
      ++offset_;
    }
    return c;
  }
  void skip_space() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) get();
  }
  std::uint64_t offset() const { return offset_; }
  bool failed() const { return in_.bad(); }

  // The bytes buffered and not yet taken (refilled when none are left; empty
  // at the end of the stream), and taking `n` of them.
  std::string_view window() {
    if (at_ == size_ && !fill()) return {};
    return std::string_view(buffer_.data() + at_, size_ - at_);
  }
  void advance(std::size_t n) {
    at_ += n;
    offset_ += n;
  }
  // Reused for the text of each value, so that it is not allocated anew.
  std::string& scratch() { return scratch_; }

 private:
  bool fill() {
    if (!in_) return false;
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    size_ = static_cast<std::size_t>(in_.gcount());
    at_ = 0;
    return size_ > 0;
  }

  std::istream& in_;
  std::array<char, 1u << 16> buffer_{};
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::uint64_t offset_ = 0;
  std::string scratch_;
};

Error error_at(const Source& src, const std::string& what) {
  if (src.failed()) return Error{"read error at byte " + std::to_string(src.offset()), {}};
  return Error{what + " at byte " + std::to_string(src.offset()), {}};
}

// Copies one value's text out of the stream: a string, an object or array
// (to its matching bracket, strings inside skipped as strings), or a literal
// or number (to the next delimiter). Whether the text is valid JSON is
// json::parse's business; this only finds where it ends. The buffered bytes
// are scanned in place, eight at a time inside strings and between brackets.
// `out` is the text: seen in the buffer when the value ends within it (valid
// until the stream is read on), else copied into `text` a run at a time.
Status cut_value(Source& src, const StreamLimits& limits, std::string& text, std::string_view& out) {
  text.clear();
  const auto too_large = [&] {
    return Error{"a value longer than " + std::to_string(limits.value_bytes) + " bytes", {}};
  };
  // Appends the first `n` bytes of `w` and takes them; false when the value
  // would grow past its limit (the bytes up to the limit are taken).
  const auto take = [&](std::string_view w, std::size_t n) -> bool {
    const std::size_t room = limits.value_bytes - text.size();
    if (n > room) {
      text.append(w.data(), room);
      src.advance(room);
      return false;
    }
    text.append(w.data(), n);
    src.advance(n);
    return true;
  };
  src.skip_space();
  const int first = src.peek();
  if (first < 0) return error_at(src, "unexpected end of input");
  if (first != '{' && first != '[' && first != '"') {
    for (std::string_view w = src.window(); !w.empty(); w = src.window()) {
      std::size_t n = 0;
      while (n < w.size()) {
        const char c = w[n];
        if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
        ++n;
      }
      if (!take(w, n)) return too_large();
      if (n < w.size()) break;
    }
    out = text;
    return ok_status();
  }
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (bool first_window = true;; first_window = false) {
    const std::string_view w = src.window();
    if (w.empty()) return error_at(src, "unexpected end of input");
    std::size_t n = 0;
    bool done = false;
    while (n < w.size() && !done) {
      if (in_string && !escaped) {
        n = quote_or_backslash(w, n);
      } else if (!in_string) {
        n = quote_or_bracket(w, n);
      }
      if (n == w.size()) break;
      const char c = w[n++];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
          done = depth == 0;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        if (++depth > limits.max_depth) {
          if (!take(w, n)) return too_large();
          return error_at(src, "nesting too deep");
        }
      } else if (c == '}' || c == ']') {
        done = --depth == 0;
      }
    }
    if (done && first_window && n <= limits.value_bytes) {
      out = w.substr(0, n);
      src.advance(n);
      return ok_status();
    }
    if (!take(w, n)) return too_large();
    if (done) {
      out = text;
      return ok_status();
    }
  }
}

// The next value, parsed into `out` (reused from one value to the next).
Status next_value(Source& src, const StreamLimits& limits, Value& out) {
  const std::uint64_t start = src.offset();
  std::string_view text;
  if (Status cut = cut_value(src, limits, src.scratch(), text); !cut.ok()) return cut.error();
  Status parsed = parse_into(text, out, limits.max_depth);
  if (!parsed.ok()) return Error{"in the value at byte " + std::to_string(start) + ": " + parsed.error().message, {}};
  return ok_status();
}

bool expect(Source& src, char c) {
  src.skip_space();
  if (src.peek() != static_cast<unsigned char>(c)) return false;
  src.get();
  return true;
}

}  // namespace

Status read_object_streamed(std::istream& in, const std::function<bool(std::string_view)>& streamed,
                            const MemberFn& on_member, const StreamLimits& limits) {
  return read_object_streamed(in, streamed, on_member, ItemTextFn(), limits);
}

Status read_object_streamed(std::istream& in, const std::function<bool(std::string_view)>& streamed,
                            const MemberFn& on_member, const ItemTextFn& on_item_text, const StreamLimits& limits) {
  Source src(in);
  Value name, value;
  if (!expect(src, '{')) return error_at(src, "expected an object");
  src.skip_space();
  if (src.peek() == '}') {
    src.get();
  } else {
    for (;;) {
      src.skip_space();
      if (src.peek() != '"') return error_at(src, "expected a member name");
      if (Status read = next_value(src, limits, name); !read.ok()) return read.error();
      if (!expect(src, ':')) return error_at(src, "expected ':'");
      src.skip_space();
      if (src.peek() == '[' && streamed(name.string)) {
        src.get();
        Value start;
        start.kind = Kind::array;
        Result<Next> begun = on_member(name.string, std::move(start), false);
        if (!begun.ok()) return begun.error();
        if (*begun == Next::stop) return ok_status();
        src.skip_space();
        if (src.peek() == ']') {
          src.get();
        } else {
          for (;;) {
            Result<Next> next = Next::more;
            if (on_item_text) {
              src.skip_space();
              const std::uint64_t start = src.offset();
              std::string_view text;
              if (Status cut = cut_value(src, limits, src.scratch(), text); !cut.ok()) return cut.error();
              next = on_item_text(name.string, text, start);
            } else {
              if (Status read = next_value(src, limits, value); !read.ok()) return read.error();
              next = on_member(name.string, std::move(value), true);
            }
            if (!next.ok()) return next.error();
            if (*next == Next::stop) return ok_status();
            if (expect(src, ']')) break;
            if (!expect(src, ',')) return error_at(src, "expected ',' or ']'");
          }
        }
      } else {
        if (Status read = next_value(src, limits, value); !read.ok()) return read.error();
        Result<Next> next = on_member(name.string, std::move(value), false);
        if (!next.ok()) return next.error();
        if (*next == Next::stop) return ok_status();
      }
      if (expect(src, '}')) break;
      if (!expect(src, ',')) return error_at(src, "expected ',' or '}'");
    }
  }
  src.skip_space();
  if (src.peek() >= 0) return error_at(src, "trailing characters");
  if (src.failed()) return error_at(src, "read error");
  return ok_status();
}

}  // namespace brimvale::json
