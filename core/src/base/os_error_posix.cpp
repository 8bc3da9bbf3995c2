#include <system_error>

#include "brimvale/base/os_error.h"

namespace brimvale {

std::string os_error_message(int code) {
  // std::system_category() goes through the thread-safe strerror_r.
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace brimvale
