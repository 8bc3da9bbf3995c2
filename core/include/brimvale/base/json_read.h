// A small JSON reader: the page's command arguments, and a scan.json read
// back one record at a time (report/scan_json_read.h). Strict RFC 8259 text
// (UTF-8 checked, no trailing commas, no comments), nesting depth bounded.
// Objects keep their members in document order, duplicates included, so the
// command decoder can tell a key given twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/result.h"

namespace brimvale::json {

enum class Kind { null, boolean, integer, uinteger, floating, string, array, object };

struct Member;

struct Value {
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;    // Kind::integer: negative numbers that fit
  std::uint64_t uinteger = 0;  // Kind::uinteger: non-negative numbers that fit
  double floating = 0;         // Kind::floating: fractions, exponents, and out-of-range integers
  std::string string;
  std::vector<Value> items;     // Kind::array
  std::vector<Member> members;  // Kind::object, document order

  // First member named `name`, or nullptr.
  const Value* find(std::string_view name) const;
};

struct Member {
  std::string name;
  Value value;
};

inline constexpr std::size_t kDefaultMaxDepth = 128;

// Error messages name the problem and its byte offset.
Result<Value> parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

// The same into `out`, whose lists keep the room they had: a reader of many
// values in a row parses each into the same Value without allocating anew.
// On an error `out` holds part of the value.
Status parse_into(std::string_view text, Value& out, std::size_t max_depth = kDefaultMaxDepth);

// Reading a value in place, member by member and item by item, without
// building it: for a reader of many records that keeps a few fields of each.
// The same strict rules as parse; a value skipped is checked as well. A call
// that returns false either met the end of its object or array (ok() stays
// true) or an error (error() says what and where).
class Cursor {
 public:
  explicit Cursor(std::size_t max_depth = kDefaultMaxDepth);
  ~Cursor();
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;

  // Starts on a text; what the cursor set aside for earlier ones is reused.
  void reset(std::string_view text);

  bool begin_object();
  bool begin_array();
  // The next member of the object being read, its name in `name`; false at
  // the end of the object.
  bool next_member(std::string& name);
  // The same with the name seen in place (see string below).
  bool next_member(std::string_view& name, std::string& scratch);
  // Whether another item of the array being read follows; false at its end.
  bool next_item();
  // A string value (into `out`), a whole number that fits in 64 bits signed.
  bool string(std::string& out);
  bool integer(std::int64_t& out);
  // A string value seen in place where it holds no escapes, else decoded
  // into `scratch`: `out` is valid until the next call or reset.
  bool string(std::string_view& out, std::string& scratch);
  // Whether the next value is null (then it is read).
  bool null();
  // Any value, checked and passed over.
  bool skip();
  // Nothing but white space left.
  bool end();

  bool ok() const;
  Error error() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// How a value is named in "invalid type" messages: `boolean `true``,
// `integer `5``, `floating point `1.5``, `string "abc"`, `null`, `sequence`, `map`.
std::string describe_unexpected(const Value& v);

// A float the way the messages print it: shortest round-trip digits, ".0"
// added to whole numbers, exponent form only for very large or small values.
std::string format_float(double v);

}  // namespace brimvale::json
