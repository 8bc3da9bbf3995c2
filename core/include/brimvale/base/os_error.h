// Operating-system error texts in the form the user sees everywhere:
// the system's message, then " (os error N)".
#pragma once

#include <string>

namespace brimvale {

// errno on POSIX, GetLastError() codes on Windows.
std::string os_error_message(int code);

}  // namespace brimvale
