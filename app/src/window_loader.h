// Opening the window: the window lives in a shared module beside the program
// (window_module.h), loaded only when the window opens, so that the command
// line never loads a toolkit.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "brimvale/base/result.h"

namespace brimvale {

// Opens the window: finds the window module, loads it and runs it; returns
// the window's exit status. When any of that fails: "error while running
// Brimvale: <reason>" on standard error and 101. A build without a window
// says so the same way.
int open_window(int argc, char** argv);

// Where the module is looked for, in this order: beside the program (the
// build folder, and the Windows layout), then in `from_program_dir` taken
// relative to the program's folder (the installed layout, e.g.
// "../lib/x86_64-linux-gnu/brimvale"; skipped when empty). Only the program's
// own location counts: never the current folder, never the environment.
std::vector<std::filesystem::path> window_module_candidates(const std::filesystem::path& program_dir,
                                                            std::string_view file_name,
                                                            std::string_view from_program_dir);

// Loads the module at `path`, checks that it was built for this program (the
// seam's revision and the program version) and runs the window with the
// arguments. The module is never unloaded. Error: why the module could not
// be loaded or was refused, naming its path.
Result<int> run_window_module(const std::filesystem::path& path, int argc, char** argv);

// Platform halves (window_loader_posix.cpp, window_loader_win.cpp).

// The running executable, links resolved (/proc/self/exe; GetModuleFileNameW).
Result<std::filesystem::path> program_path();
// dlopen / LoadLibraryExW of the module and its dependencies; error: the
// system's text.
Result<void*> load_module(const std::filesystem::path& path);
// dlsym / GetProcAddress; error: the system's text.
Result<void*> module_symbol(void* module, const char* name);

}  // namespace brimvale
