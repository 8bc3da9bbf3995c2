/* Test-only stand-ins for the window module (app/src/window_module.h), built
 * in several flavours by app/CMakeLists.txt:
 *   FAKE_GOOD           this build's interface and version; its window exits
 *                       with 42 when its only argument is "--automation", else 43
 *   FAKE_OTHER_VERSION  built for another program version
 *   FAKE_OTHER_ABI      built against another revision of the seam
 *   FAKE_NO_ENTRY       a shared library without the entry point
 * Plain C: the seam must not need C++. */
#include <string.h>

#include "window_module.h"

#if defined(FAKE_GOOD)
#define FAKE_ABI_VALUE BRIMVALE_WINDOW_ABI
#define FAKE_VERSION_VALUE BRIMVALE_VERSION
#elif defined(FAKE_OTHER_VERSION)
#define FAKE_ABI_VALUE BRIMVALE_WINDOW_ABI
#define FAKE_VERSION_VALUE "0.0.1-old"
#elif defined(FAKE_OTHER_ABI)
#define FAKE_ABI_VALUE (BRIMVALE_WINDOW_ABI + 1000u)
#define FAKE_VERSION_VALUE BRIMVALE_VERSION
#endif

#ifdef FAKE_ABI_VALUE
static int fake_run(int argc, char** argv) { return argc == 2 && strcmp(argv[1], "--automation") == 0 ? 42 : 43; }

static const brimvale_window_module fake_module = {FAKE_ABI_VALUE, FAKE_VERSION_VALUE, fake_run};

BRIMVALE_WINDOW_EXPORT const brimvale_window_module* brimvale_window_entry(void) { return &fake_module; }
#else
BRIMVALE_WINDOW_EXPORT int brimvale_something_else(void) { return 0; }
#endif
