#pragma once

namespace brimvale {

// The window itself, inside the window module (window_entry.cpp exports it;
// window_gtk.cpp implements it on Linux). The program reaches it only through
// open_window (window_loader.h).
//
// Opens the window "main" and runs its event loop; returns the exit status.
// When no window can be shown: "error while running Brimvale: <reason>" on
// standard error and 101.
int run_window(int argc, char** argv);

}  // namespace brimvale
