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

std::vector<StoreCertificate> read_windows_stores();

}  // namespace brimvale
