// The process's text at its edges: command-line arguments as UTF-8 and
// standard output passed through byte for byte. (Paths from UTF-8 text:
// path_from_utf8 in brimvale/base/text.h.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/result.h"

namespace brimvale {

// The arguments as UTF-8. POSIX: argv as it is. Windows: the wide command
// line (argv there is in the ANSI code page, which cannot hold every name).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Standard output carries bytes unchanged (no CR added before LF on Windows),
// and a Windows console shows UTF-8.
void prepare_standard_streams();

// Writes all of text to standard output, unbuffered. The error is the
// system's text + " (os error N)" of the write that failed (on POSIX a closed
// pipe is EPIPE, never a SIGPIPE that ends the process).
Status write_standard_output(std::string_view text);

}  // namespace brimvale
