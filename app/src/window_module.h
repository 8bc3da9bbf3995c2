/* The seam between the program and its window module.
 *
 * The window (a toolkit and a web view, with every library they pull in) is a
 * shared module beside the program, loaded only when the window opens, so the
 * command line never pays for it. The module exports one C function,
 * `brimvale_window_entry`, which returns a description of itself; the program
 * checks `abi` and `version` before it calls anything else, so a module left
 * over from another build is refused with a message instead of being run.
 *
 * Plain C on purpose: no C++ object, allocation or exception crosses the seam,
 * so the program and the module may each carry their own copy of the engine
 * and of the C++ runtime (the Windows build links both statically).
 */
#ifndef BRIMVALE_WINDOW_MODULE_H
#define BRIMVALE_WINDOW_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever anything of this header after `version` changes. */
#define BRIMVALE_WINDOW_ABI 1u

/* The name of the one exported function. */
#define BRIMVALE_WINDOW_ENTRY_NAME "brimvale_window_entry"

#if defined(_WIN32)
#define BRIMVALE_WINDOW_EXPORT __declspec(dllexport)
#else
#define BRIMVALE_WINDOW_EXPORT __attribute__((visibility("default")))
#endif

typedef struct brimvale_window_module {
  /* These two come first in every revision of this header, so that any
     program can read them from any module. */
  uint32_t abi;        /* BRIMVALE_WINDOW_ABI the module was built with */
  const char* version; /* the program version the module was built with */
  /* Opens the window "main" and runs its event loop; returns the exit status.
     When no window can be shown it prints "error while running Brimvale:
     <reason>" on standard error and returns 101. argv holds UTF-8 text. */
  int (*run)(int argc, char** argv);
} brimvale_window_module;

typedef const brimvale_window_module* (*brimvale_window_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
