// The all-formats step for certificates embedded in text: PEM files stored as
// Base64 values in configuration (kubeconfig, Kubernetes manifests, Helm
// values) and PEM blocks written inside JSON or YAML strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "brimvale/read/container.h"

namespace brimvale::container {

// Adds every certificate parse::scan_embedded_certificates finds, at the
// file's location. A block that decoded but is no certificate raises one
// "unreadable" finding for the file: "has an embedded certificate that did
// not parse: {}" with the summary's error text (the first such block's).
// With key_ids, each certificate gets its key_id, as the key checks need.
void read_embedded(std::span<const std::uint8_t> content, const std::string& location, FileOutcome& out,
                   bool key_ids = false);

}  // namespace brimvale::container
