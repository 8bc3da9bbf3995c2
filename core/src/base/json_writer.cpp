/*
 * Writes JSON text into out_ from begin/end, key and value calls made in document order. counts_
 * holds one count per open object or array, and before_value uses it to place commas and, when
 * pretty_, indentation. after_key_ makes the value that follows a key skip both.
 */
#include "brimvale/base/json_writer.h"

#include <charconv>

namespace brimvale {

// Escapes quotes, backslashes and bytes below 0x20. Bytes from 0x80 up pass through unchanged, and
// each run of plain bytes is copied in one append.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The post-increment means the first entry gets no comma, and the count later tells close
  // whether the container is empty. Keys are counted; a value after a key is not.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(counts_.size());
}

void JsonWriter::open(char c) {
  before_value();
  out_.push_back(c);
  counts_.push_back(0);
}

void JsonWriter::close(char c) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  // An empty container closes in place as {} or []. In pretty mode {"a":1} comes out as {,
  // newline, two spaces, "a": 1, newline, }.
  if (pretty_ && n > 0) newline_indent(counts_.size());
  out_.push_back(c);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::integer(std::int64_t v) {
  before_value();
  // 24 bytes hold any 64-bit integer (at most 20 digits plus a sign), so to_chars cannot run
  // short.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

}  // namespace brimvale
