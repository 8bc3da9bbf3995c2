// The private-key reader over arbitrary bytes: the PEM label scan, the
// PKCS#8 recognition, libcrypto's key decoders behind it, and the reading of
// a key's own fields (the build without libcrypto).
#include <cstddef>
#include <cstdint>
#include <span>

#include "read/private_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimvale::keys;
  const std::span<const std::uint8_t> in(data, size);
  const FoundKeys found = read_private_keys(in);
  for (const brimvale::KeySeen& k : found.keys) {
    // A digest of all zeros is what an unset id looks like.
    const bool unset = k.key_id == brimvale::KeyId{};
    if ((k.state == brimvale::KeySeen::State::checked) == unset) __builtin_trap();
  }
  for (KeyForm form : {KeyForm::pkcs8, KeyForm::rsa, KeyForm::ec, KeyForm::dsa}) {
    (void)public_key_in_fields(form, in);
    (void)public_key_derived(form, in);
  }
  return 0;
}
