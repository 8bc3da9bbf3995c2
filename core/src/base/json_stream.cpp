#include "brimvale/base/json_stream.h"

#include <array>
#include <cstdint>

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
};

Error error_at(const Source& src, const std::string& what) {
  if (src.failed()) return Error{"read error at byte " + std::to_string(src.offset()), {}};
  return Error{what + " at byte " + std::to_string(src.offset()), {}};
}

// Copies one value's text out of the stream: a string, an object or array
// (to its matching bracket, strings inside skipped as strings), or a literal
// or number (to the next delimiter). Whether the text is valid JSON is
// json::parse's business; this only finds where it ends.
Result<std::string> cut_value(Source& src, const StreamLimits& limits) {
  std::string text;
  const auto take = [&](int c) -> bool {
    if (text.size() >= limits.value_bytes) return false;
    text += static_cast<char>(c);
    return true;
  };
  const Error too_large{"a value longer than " + std::to_string(limits.value_bytes) + " bytes", {}};
  src.skip_space();
  const int first = src.peek();
  if (first < 0) return error_at(src, "unexpected end of input");
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  if (first != '{' && first != '[' && first != '"') {
    for (int c = src.peek(); c >= 0; c = src.peek()) {
      if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
      if (!take(src.get())) return too_large;
    }
    return text;
  }
  for (;;) {
    const int c = src.get();
    if (c < 0) return error_at(src, "unexpected end of input");
    if (!take(c)) return too_large;
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return text;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limits.max_depth) return error_at(src, "nesting too deep");
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return text;
    }
  }
}

Result<Value> next_value(Source& src, const StreamLimits& limits) {
  const std::uint64_t start = src.offset();
  Result<std::string> text = cut_value(src, limits);
  if (!text.ok()) return text.error();
  Result<Value> v = parse(*text, limits.max_depth);
  if (!v.ok()) return Error{"in the value at byte " + std::to_string(start) + ": " + v.error().message, {}};
  return v;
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
  Source src(in);
  if (!expect(src, '{')) return error_at(src, "expected an object");
  src.skip_space();
  if (src.peek() == '}') {
    src.get();
  } else {
    for (;;) {
      src.skip_space();
      if (src.peek() != '"') return error_at(src, "expected a member name");
      Result<Value> name = next_value(src, limits);
      if (!name.ok()) return name.error();
      if (!expect(src, ':')) return error_at(src, "expected ':'");
      src.skip_space();
      if (src.peek() == '[' && streamed(name->string)) {
        src.get();
        Value start;
        start.kind = Kind::array;
        Result<Next> begun = on_member(name->string, std::move(start), false);
        if (!begun.ok()) return begun.error();
        if (*begun == Next::stop) return ok_status();
        src.skip_space();
        if (src.peek() == ']') {
          src.get();
        } else {
          for (;;) {
            Result<Value> item = next_value(src, limits);
            if (!item.ok()) return item.error();
            Result<Next> next = on_member(name->string, std::move(*item), true);
            if (!next.ok()) return next.error();
            if (*next == Next::stop) return ok_status();
            if (expect(src, ']')) break;
            if (!expect(src, ',')) return error_at(src, "expected ',' or ']'");
          }
        }
      } else {
        Result<Value> value = next_value(src, limits);
        if (!value.ok()) return value.error();
        Result<Next> next = on_member(name->string, std::move(*value), false);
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
