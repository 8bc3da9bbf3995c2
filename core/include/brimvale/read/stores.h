// The system certificate stores: on Windows My, Root and CA, each current user
// first; elsewhere the system's trust bundle, its locally added authorities
// and the user's browser certificate databases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

struct StoreCertificate {
  std::vector<std::uint8_t> encoded;
  // "store:CurrentUser\My" ... on Windows; elsewhere the path of the file or
  // database the certificate was read from.
  std::string location;
  // Whether the location is part of the system's trust: a Root store, the
  // trust bundle, the locally added authorities.
  bool system_trust = false;
};

// Every certificate of the stores, in reading order. On Windows the system's
// own six stores (stores_win.cpp); elsewhere the files and databases that
// stand in for them (stores_posix.cpp). A store that cannot be read gives
// nothing.
std::vector<StoreCertificate> read_system_stores();

// What the stores are called where a scan lists its sources and where a
// request without anything to scan is refused: "Windows certificate stores"
// on Windows, "system certificate stores" elsewhere.
std::string_view system_stores_name();

}  // namespace brimvale
