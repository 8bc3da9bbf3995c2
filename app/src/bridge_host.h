// What a window tells its page's bridge about the program before any script
// of the page runs: the platform, so that the page names the certificate
// stores as this system has them.
#pragma once

#include <string>

namespace brimvale {

// A script to run just before app/ui/bridge.js, in the same injected text:
// it leaves window.__brimvaleHost = {platform: "windows" | "linux"}, which
// the bridge takes over as its `platform` and removes.
std::string bridge_host_script();

}  // namespace brimvale
