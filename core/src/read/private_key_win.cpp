// The public key of a private key without libcrypto (the Windows build): what
// the key carries in its own fields. A key that carries no public part (an
// EC key without its point, an Ed25519 key without its public key) is left
// unchecked.
#include <windows.h>

#include "read/private_keys.h"

namespace brimvale::keys {

PublicKey public_key_of(KeyForm form, std::span<const std::uint8_t> der) { return public_key_in_fields(form, der); }

void wipe(std::span<std::uint8_t> bytes) { SecureZeroMemory(bytes.data(), bytes.size()); }

}  // namespace brimvale::keys
