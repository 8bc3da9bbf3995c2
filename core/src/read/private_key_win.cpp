// The Windows build has no libcrypto: a key is matched by the public key it
// carries in its own fields (public_key_in_fields), and one that carries none
// (an EC key without its point, an Ed25519 key without its public key) is
// left unchecked.
#include <windows.h>

#include "read/private_keys.h"

namespace brimvale::keys {

PublicKey public_key_derived(KeyForm, std::span<const std::uint8_t>) { return PublicKey{std::nullopt, true}; }

void wipe(std::span<std::uint8_t> bytes) { SecureZeroMemory(bytes.data(), bytes.size()); }

}  // namespace brimvale::keys
