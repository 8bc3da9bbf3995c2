// Private keys in a file's bytes, for the key checks: which keys a file holds
// and what identifies each one's public key. The key material itself never
// leaves these functions; every buffer that held it is wiped before it is
// given back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brimvale/base/records.h"

namespace brimvale::keys {

// The structure a private key's DER has.
enum class KeyForm {
  pkcs8,  // PrivateKeyInfo / OneAsymmetricKey: "PRIVATE KEY"
  rsa,    // RSAPrivateKey: "RSA PRIVATE KEY"
  ec,     // ECPrivateKey: "EC PRIVATE KEY"
  dsa,    // OpenSSL's DSA key sequence: "DSA PRIVATE KEY"
};

struct FoundKeys {
  std::vector<KeySeen> keys;
  // A key block that is truncated, does not decode or holds no key its label
  // promises.
  bool malformed = false;
};

// The private keys of a file: every PEM block with a private-key label
// ("PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY",
// "ENCRYPTED PRIVATE KEY"; an RSA, EC or DSA block with a Proc-Type header is
// encrypted), or, when the text holds none, the whole content as unencrypted
// PKCS#8 DER.
FoundKeys read_private_keys(std::span<const std::uint8_t> content);

// Whether the text holds "PRIVATE KEY-----", the end of every private-key
// label: the quick test that lets a file without a key pass at the speed of
// a memory search.
bool has_private_key_label(std::span<const std::uint8_t> content);

// The whole content is one DER PrivateKeyInfo (version 0 or 1, an algorithm,
// the key as an OCTET STRING): unencrypted PKCS#8 as a file of its own.
bool looks_like_pkcs8(std::span<const std::uint8_t> content);

// The subjectPublicKey bits that belong to an unencrypted private key: the
// public key the key carries in its own fields when it does (no arithmetic,
// and no decoder to set up: most keys), else worked out from the key by the
// platform (public_key_derived). nullopt when the key does not parse or its
// public key cannot be worked out here; `unsupported` tells the second apart.
struct PublicKey {
  std::optional<std::vector<std::uint8_t>> bits;
  bool unsupported = false;
};
PublicKey public_key_of(KeyForm form, std::span<const std::uint8_t> der);

// The platform's half: libcrypto where the build has it (every algorithm it
// knows); the build without it has nothing to add (unsupported).
PublicKey public_key_derived(KeyForm form, std::span<const std::uint8_t> der);

// The public key a private key carries in its own fields, without any
// arithmetic: RSA's modulus and exponent, an EC key's public point, the
// public key of a PKCS#8 v2 (OneAsymmetricKey) structure, and those of a
// PKCS#8 structure wrapping an RSA or EC key; nullopt (unsupported) for any
// other key.
PublicKey public_key_in_fields(KeyForm form, std::span<const std::uint8_t> der);

// The subjectPublicKey bits of a SubjectPublicKeyInfo, or nullopt.
std::optional<std::vector<std::uint8_t>> spki_bits(std::span<const std::uint8_t> spki);

// Overwrites bytes that held key material, in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::vector<std::uint8_t>& bytes);

}  // namespace brimvale::keys
