#include "parse/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace brimvale::parse {
namespace {

TEST(Base64Strict, DecodesCanonicalInput) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
  };
  for (const auto& c : cases) {
    auto got = decode_base64_strict(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(std::string(got->begin(), got->end()), c.out) << c.in;
  }
}

TEST(Base64Strict, RejectsAnythingNotCanonical) {
  for (const char* in : {
           "Zg",         // padding missing
           "Zm8",        // padding missing
           "Zg=",        // length not a multiple of 4
           "Zh==",       // unused bits of the last symbol set
           "Zm9=",       // unused bits of the last symbol set
           "Zg==Zm9v",   // padding before the end
           "Zm8=Zm9v",   // one padding symbol before the last group
           "Z===",       // too much padding
           "====",       // padding only
           "Zm=v",       // padding in the middle of a group
           "Zm9v YmFy",  // whitespace is the caller's business
           "Zm9-",       // URL-safe alphabet
           "Zm9_",       // URL-safe alphabet
           "Zm9\x80",    // byte outside ASCII
       }) {
    EXPECT_FALSE(decode_base64_strict(in).has_value()) << in;
  }
}

}  // namespace
}  // namespace brimvale::parse
