/*
 * Gives builds without a desktop window a run_window that always fails with status 101.
 */
#include <cstdio>

#include "window.h"

namespace brimvale {

int run_window(int, char**) {
  std::fprintf(stderr, "error while running Brimvale: this build has no desktop window; use `brimvale scan`\n");
  return 101;
}

}  // namespace brimvale
