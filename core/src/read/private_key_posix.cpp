// The public key of a private key, worked out by libcrypto: every algorithm
// it knows (RSA, EC, DSA, Ed25519, Ed448, X25519, X448) is matched alike. Only
// for keys that do not carry their public key in their own fields: setting up
// libcrypto's decoders costs far more than reading those.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "base/openssl_init.h"
#include "read/private_keys.h"

namespace brimvale::keys {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }  // clears the key's numbers
};

EVP_PKEY* decode(KeyForm form, const unsigned char* p, long length) {
  switch (form) {
    case KeyForm::pkcs8: {
      // Freed with its key octets cleared.
      PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
      if (p8 == nullptr) return nullptr;
      EVP_PKEY* k = EVP_PKCS82PKEY(p8);
      PKCS8_PRIV_KEY_INFO_free(p8);
      return k;
    }
    case KeyForm::rsa:
      return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
    case KeyForm::ec:
      return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, length);
    case KeyForm::dsa:
      return d2i_PrivateKey(EVP_PKEY_DSA, nullptr, &p, length);
  }
  return nullptr;
}

}  // namespace

PublicKey public_key_derived(KeyForm form, std::span<const std::uint8_t> der) {
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return PublicKey{};
  ensure_openssl_providers();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(decode(form, der.data(), static_cast<long>(der.size())));
  PublicKey out;
  if (key) {
    unsigned char* spki = nullptr;
    const int n = i2d_PUBKEY(key.get(), &spki);
    if (n > 0) {
      out.bits = spki_bits(std::span<const std::uint8_t>(spki, static_cast<std::size_t>(n)));
      OPENSSL_free(spki);
    }
    // A key libcrypto read but cannot state the public key of.
    out.unsupported = !out.bits;
  }
  // A key that did not parse leaves errors on this thread's queue; none is
  // of interest, and none may reach an output.
  ERR_clear_error();
  return out;
}

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

}  // namespace brimvale::keys
