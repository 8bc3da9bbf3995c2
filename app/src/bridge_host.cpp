/*
 * Builds the page's host script, naming the platform fixed at compile time by _WIN32.
 */
#include "bridge_host.h"

namespace brimvale {

std::string bridge_host_script() {
#ifdef _WIN32
  constexpr char kPlatform[] = "windows";
#else
  constexpr char kPlatform[] = "linux";
#endif
  return std::string("window.__brimvaleHost = {platform: \"") + kPlatform + "\"};\n";
}

}  // namespace brimvale
