/*
 * Checks on Windows that os_error_message gives system text with no CR or LF, followed by " (os
 * error N)".
 */
#ifdef _WIN32

#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>

#include <string>

#include "brimvale/base/os_error.h"

namespace brimvale {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(OsErrorWin, SystemTextWithoutLineBreakThenNumber) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string m = os_error_message(code);
    const std::string tail = " (os error " + std::to_string(code) + ")";
    EXPECT_TRUE(ends_with(m, tail)) << m;
    EXPECT_GT(m.size(), tail.size()) << "no system text";
    EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << m;
  }
  // A code with no system text falls back to "unknown error", and the tail shows the code in
  // decimal.
  EXPECT_EQ(os_error_message(0x3FFFFFFF), "unknown error (os error 1073741823)");
}

}  // namespace
}  // namespace brimvale

#endif  // _WIN32
