#include "cli.h"

#include <cstdio>
#include <cstring>

#include "window.h"

namespace brimvale {

int cli_main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("brimvale %s\n", BRIMVALE_VERSION);
    return 0;
  }
  return run_window(argc, argv);
}

}  // namespace brimvale
