// The window module's one export (window_module.h). Built into the module
// only, together with the window (run_window) and the page assets.

#include "brimvale/version.h"
#include "window.h"
#include "window_module.h"

namespace {

int run(int argc, char** argv) { return brimvale::run_window(argc, argv); }

constexpr brimvale_window_module kModule{BRIMVALE_WINDOW_ABI, BRIMVALE_VERSION, run};

}  // namespace

extern "C" BRIMVALE_WINDOW_EXPORT const brimvale_window_module* brimvale_window_entry(void) { return &kModule; }
