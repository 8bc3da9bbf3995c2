// From the DER bytes of one certificate to its CertRecord.
#pragma once

#include <cstdint>
#include <span>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"

namespace brimvale {

// Pure and thread-safe. On failure the message is exactly
// "not a valid X.509 certificate", and the cause is the parser's reason
// ("malformed validity", ...).
Result<CertRecord> summarize_certificate(std::span<const std::uint8_t> der);

}  // namespace brimvale
