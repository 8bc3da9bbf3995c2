/*
 * Tests the JSON reader: exact values for valid text, errors for malformed text through both parse
 * and a Cursor, Cursor walks in owning and in-place modes, the nesting limit, and the wording of
 * describe_unexpected. Parsed trees are compared as compact text built by show.
 */
#include "brimvale/base/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace brimvale::json {
namespace {

// What a parsed value looks like, printed back compactly; enough to compare trees.
std::string show(const Value& v) {
  // Each scalar carries a kind prefix, so "0" shows as "u0" and "-7" as "i-7"; containers list
  // their parts each followed by a comma.
  switch (v.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.boolean ? "true" : "false";
    case Kind::integer:
      return "i" + std::to_string(v.integer);
    case Kind::uinteger:
      return "u" + std::to_string(v.uinteger);
    case Kind::floating:
      return "f" + format_float(v.floating);
    case Kind::string:
      return "s:" + v.string;
    case Kind::array: {
      std::string out = "[";
      for (const Value& i : v.items) out += show(i) + ",";
      return out + "]";
    }
    case Kind::object: {
      std::string out = "{";
      for (const Member& m : v.members) out += m.name + "=" + show(m.value) + ",";
      return out + "}";
    }
  }
  return "?";
}

// The integer cases mark the range edges: 2^64-1 stays unsigned and one more becomes a double,
// INT64_MIN stays signed and one less becomes a double, and "-0" keeps its negative zero.
TEST(JsonRead, AcceptsValidTextWithExactValues) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {" null ", "null"},
      {"[true,false]", "[true,false,]"},
      {"0", "u0"},
      {"18446744073709551615", "u18446744073709551615"},
      {"18446744073709551616", "f1.8446744073709552e19"},
      {"-9223372036854775808", "i-9223372036854775808"},
      {"-9223372036854775809", "f-9.223372036854776e18"},
      {"-0", "f-0.0"},
      {"1.5e2", "f150.0"},
      {"1e-400", "f0.0"},
      {R"("a\"\\\/\b\f\n\r\t")", "s:a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC\ud83d\ude00")", "s:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\"\xE2\x82\xAC\"", "s:\xE2\x82\xAC"},
      // Duplicate keys and document order survive.
      {R"({"b":1,"a":[],"b":{}})", "{b=u1,a=[],b={},}"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(show(r.value()), c.shown) << c.text;
  }
}

// Each text must fail in parse with a message that begins "invalid JSON: " (rfind at 0 checks the
// prefix), and again when a cursor skips it.
TEST(JsonRead, RejectsMalformedText) {
  const char* cases[] = {
      "",
      "nul",
      "[1,]",
      "{\"a\":1,}",
      "{a:1}",
      "01",
      "1.",
      "-",
      "+1",
      ".5",
      "1e",
      "1e400",
      "[1] x",
      "\"abc",
      "\"a\x01\"",             // raw control character
      "\"\\x\"",               // unknown escape
      "\"\\u12\"",             // short escape
      "\"\\ud800\"",           // lone leading surrogate
      "\"\\ud800\\u0041\"",    // leading surrogate with a non-trailing partner
      "\"\\udc00\"",           // lone trailing surrogate
      "\"\xC0\xAF\"",          // overlong
      "\"\xED\xA0\x80\"",      // encoded surrogate
      "\"\xF4\x90\x80\x80\"",  // beyond U+10FFFF
      "\"\xE2\x82\"",          // truncated sequence
      "[",
      "{\"a\" 1}",
  };
  // One cursor serves every case, which also checks that reset clears the previous error.
  Cursor cursor;
  for (const char* text : cases) {
    auto r = parse(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message.rfind("invalid JSON: ", 0), 0u) << r.error().message;
    }
    // A value passed over by a cursor is held to the same rules.
    cursor.reset(text);
    // skip short-circuits end, so a value that fails to parse is not then checked for trailing
    // characters.
    EXPECT_FALSE(cursor.skip() && cursor.end()) << text;
    EXPECT_FALSE(cursor.ok()) << text;
  }
}

// A cursor walks an object member by member, reading what it is asked for
// and checking what it passes over; a walk that goes wrong says where.
TEST(JsonCursor, ReadsMembersInPlace) {
  // walked collects what the walk read and then the error message; only the expected prefix is
  // compared, so error offsets are not pinned.
  struct Case {
    const char* text;
    const char* walked;  // what the walk read, or the error's start
  };
  const Case cases[] = {
      {R"({"n": -5, "s": "a\u00e9", "l": ["x", "y"], "skip": {"deep": [1, {"x": null}]}, "z": null})",
       "n=-5 s=a\xc3\xa9 l=[x,y,] skip z=null "},
      {"{}", ""},
      {R"( { "l" : [ ] } )", "l=[] "},
      {R"({"n": 1,})", "n=1 invalid JSON: expected member name"},
      {R"({"n" 1})", "invalid JSON: expected `:`"},
      {R"({"n": 1 "s": "x"})", "n=1 invalid JSON: expected `,` or `}`"},
      {R"({"l": ["x",]})", "l=[x,invalid JSON: expected a string"},
      {R"({"n": 1.5})", "invalid JSON: expected a whole number"},
      {R"({"n": 9223372036854775808})", "invalid JSON: expected a whole number"},
      {R"({"n": 1} x)", "n=1 invalid JSON: trailing characters"},
      {R"([1])", "invalid JSON: expected an object"},
  };
  Cursor cursor;
  // Texts read into strings of their own, or seen in place where they can be.
  for (const bool in_place : {false, true}) {
    for (const Case& c : cases) {
      cursor.reset(c.text);
      std::string walked, owned_name, owned_text, scratch_name, scratch_text;
      std::string_view name, text;
      // Each lambda copies the result into name or text, so the walk below is the same in either
      // mode.
      const auto next_member = [&] {
        if (in_place) return cursor.next_member(name, scratch_name);
        const bool more = cursor.next_member(owned_name);
        name = owned_name;
        return more;
      };
      const auto read_string = [&] {
        if (in_place) return cursor.string(text, scratch_text);
        const bool read = cursor.string(owned_text);
        text = owned_text;
        return read;
      };
      bool fine = cursor.begin_object();
      while (fine && next_member()) {
        std::int64_t n = 0;
        if (name == "n") {
          fine = cursor.integer(n);
          if (fine) walked += "n=" + std::to_string(n) + " ";
        } else if (name == "s") {
          fine = read_string();
          if (fine) walked += "s=" + std::string(text) + " ";
        } else if (name == "l") {
          walked += "l=[";
          fine = cursor.begin_array();
          // next_item is false at ']' or on an error; "] " is added only when ok() confirms the
          // close was reached.
          while (fine && cursor.next_item()) {
            fine = read_string();
            if (fine) walked += std::string(text) + ",";
          }
          if (fine && cursor.ok()) walked += "] ";
        } else if (name == "z") {
          fine = cursor.null();
          if (fine) walked += "z=null ";
        } else {
          fine = cursor.skip();
          if (fine) walked += std::string(name) + " ";
        }
      }
      // end is checked only after a clean walk, so an earlier error is the one reported.
      if (fine && cursor.ok()) cursor.end();
      if (!cursor.ok()) walked += cursor.error().message;
      EXPECT_EQ(walked.substr(0, std::string_view(c.walked).size()), c.walked)
          << c.text << (in_place ? " (in place)" : "");
    }
  }
}

// With max_depth 4 exactly four nested arrays pass and five fail. The huge inputs are never closed
// and must fail through the depth limit before recursion can run out of stack.
TEST(JsonRead, NestingIsBounded) {
  std::string ok_text = std::string(4, '[') + std::string(4, ']');
  EXPECT_TRUE(parse(ok_text, 4).ok());
  std::string deep = std::string(5, '[') + std::string(5, ']');
  auto r = parse(deep, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("nesting too deep"), std::string::npos);
  // Far beyond the default limit: an error, not a stack overflow.
  std::string huge(1000000, '[');
  EXPECT_FALSE(parse(huge).ok());
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects).ok());
}

// These cases pin format_float's layout (1.5, 2.0, 1e20, 1.25e-7, 0.001) and debug_quote's
// escapes.
TEST(JsonRead, DescribesValuesForTypeErrors) {
  struct Case {
    const char* text;
    const char* described;
  } cases[] = {
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e20", "floating point `1e20`"},
      {"1.25e-7", "floating point `1.25e-7`"},
      {"0.001", "floating point `0.001`"},
      {"123456789012345.6", "floating point `123456789012345.6`"},
      {"\"abc\"", "string \"abc\""},
      {R"("q\"b\\n\n\t\u0001\u007f")", R"(string "q\"b\\n\n\t\u{1}\u{7f}")"},
      {"\"\xC3\xA9\"", "string \"\xC3\xA9\""},
      {"null", "null"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(describe_unexpected(r.value()), c.described) << c.text;
  }
}

}  // namespace
}  // namespace brimvale::json
