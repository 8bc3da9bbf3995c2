/*
 * Uses isatty on STDERR_FILENO to tell whether standard error is a terminal.
 */
#include <unistd.h>

#include "cli_terminal.h"

namespace brimvale {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace brimvale
