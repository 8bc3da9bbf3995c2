// A small streaming JSON writer with exactly the forms the scan records need:
// compact (no whitespace) or pretty (two-space indent, "{}"/"[]" for empty
// containers, no final line feed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

// Appends s as a JSON string literal: \" \\ \b \t \n \f \r, other controls
// below 0x20 as \u00xx (lower-case hex), everything else as raw bytes.
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void boolean(bool v);
  void null();

  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent(std::size_t depth);

  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  std::vector<std::size_t> counts_;  // members written per open container
};

}  // namespace brimvale
