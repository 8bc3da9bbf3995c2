// The system certificate stores: My, Root, CA, each current user first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimvale {

struct StoreCertificate {
  std::vector<std::uint8_t> encoded;
  std::string location;  // "store:CurrentUser\My" ...
};

// Every certificate of the six stores, in that order. On Windows the system's
// own stores (stores_win.cpp); elsewhere the folders that stand in for them
// (stores_posix.cpp). A store that cannot be read gives nothing.
std::vector<StoreCertificate> read_system_stores();

}  // namespace brimvale
