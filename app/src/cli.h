#pragma once

namespace brimvale {

// The process entry: `--version`, `--help`, `scan ...`; anything else opens
// the window (run_window).
int cli_main(int argc, char** argv);

}  // namespace brimvale
