// Display text of UTF-16 paths, which need not be well formed.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brimvale/base/text.h"

namespace brimvale {
namespace {

TEST(TextWin, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"C:\\certs\\a.pem", "C:\\certs\\a.pem"},
      {L"k\u00e4se\u6f22", "k\u00e4se\u6f22"},
      {L"\xD83D\xDE00.pem", "\U0001F600.pem"},      // a pair is one code point
      {L"a\xD800\x62", "a\uFFFDb"},                 // high alone
      {L"a\xDC00\x62", "a\uFFFDb"},                 // low alone
      {L"x\xD800", "x\uFFFD"},                      // high at the end
      {L"\xD800\xD800\xDC00", "\uFFFD\U00010000"},  // the second high pairs
      {L"\xDC00\xD800", "\uFFFD\uFFFD"},            // reversed pair
  };
  for (const auto& c : cases) EXPECT_EQ(path_display_text(std::filesystem::path(c.wide)), c.utf8);
}

TEST(TextWin, WideStringsAreUtf16) {
  EXPECT_EQ(utf8_to_utf16<wchar_t>("Gr\u00fc\u00dfe \u6f22 \U0001F511"), L"Gr\u00fc\u00dfe \u6f22 \xD83D\xDD11");
  EXPECT_EQ(utf16_to_utf8(std::wstring_view(L"a\xD800\x62")), "a\uFFFDb");
}

}  // namespace
}  // namespace brimvale

#endif  // _WIN32
