#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "brimvale/base/os_error.h"
#include "process_text.h"

namespace brimvale {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepare_standard_streams() {}

Status write_standard_output(std::string_view text) {
  // A reader that went away must show as a failed write, not end the process.
  static const bool ignoring = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignoring;
  std::fflush(stdout);
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{os_error_message(n < 0 ? errno : EIO), {}};
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

}  // namespace brimvale
