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
// The same, with key_id set when with_key_id.
Result<CertRecord> summarize_certificate(std::span<const std::uint8_t> der, bool with_key_id);

// What identifies a public key across certificates and private keys: the
// SHA-256 of the subjectPublicKey bits of its SubjectPublicKeyInfo. The
// algorithm's parameters are left out, so that one key encoded with or
// without a NULL parameter compares equal.
KeyId public_key_id(std::span<const std::uint8_t> subject_public_key);

}  // namespace brimvale
