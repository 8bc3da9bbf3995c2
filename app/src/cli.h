#pragma once

namespace brimvale {

// The process entry: `--version`, `--help`, `scan ...`; anything else opens
// the window (open_window, window_loader.h).
int cli_main(int argc, char** argv);

}  // namespace brimvale
