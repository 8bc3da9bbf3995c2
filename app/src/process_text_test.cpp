/*
 * Checks that names with accented, CJK and four-byte characters survive conversion to a path and
 * back to display text unchanged.
 */
#include "process_text.h"

#include <gtest/gtest.h>

#include "brimvale/text.h"

namespace brimvale {
namespace {

TEST(ProcessText, PathsFromUtf8KeepEveryCharacter) {
  for (const char* name : {"plain.pem", "k\u00e4se/\u6f22\u5b57.crt", "\U0001F511 keys"}) {
    EXPECT_EQ(path_display_text(path_from_utf8(name)), name);
  }
#ifdef _WIN32
  EXPECT_EQ(path_from_utf8("k\u00e4se").native(), L"k\u00e4se");
#endif
}

}  // namespace
}  // namespace brimvale
