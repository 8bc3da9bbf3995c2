#pragma once

namespace brimvale {

// Opens the window "main" and runs its event loop; returns the exit status.
// When no window can be shown: "error while running Brimvale: <reason>" on
// standard error and 101.
int run_window(int argc, char** argv);

}  // namespace brimvale
