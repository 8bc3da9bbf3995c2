/*
 * On Windows, _isatty on stderr's descriptor is nonzero for a character device.
 */
#include <io.h>

#include <cstdio>

#include "cli_terminal.h"

namespace brimvale {

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace brimvale
