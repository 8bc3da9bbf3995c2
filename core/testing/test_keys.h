// Test-only (POSIX, libcrypto): real key pairs made in the test, written in
// the formats tools write them, with the SubjectPublicKeyInfo a certificate
// of the key carries.
#pragma once

#ifndef _WIN32

#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_certs.h"

namespace brimvale::testing {

enum class KeyType { rsa, ec_p256, dsa, ed25519, ed448, x25519 };

enum class KeyFormat {
  pkcs8_pem,        // "PRIVATE KEY"
  traditional_pem,  // "RSA/EC/DSA PRIVATE KEY" (PKCS#8 for the others)
  pkcs8_der,        // unencrypted PKCS#8 DER
  encrypted_pkcs8,  // "ENCRYPTED PRIVATE KEY"
  encrypted_legacy  // "RSA/EC PRIVATE KEY" with Proc-Type: 4,ENCRYPTED
};

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

inline const char* key_type_name(KeyType t) {
  switch (t) {
    case KeyType::rsa:
      return "RSA";
    case KeyType::ec_p256:
      return "EC";
    case KeyType::dsa:
      return "DSA";
    case KeyType::ed25519:
      return "ED25519";
    case KeyType::ed448:
      return "ED448";
    case KeyType::x25519:
      return "X25519";
  }
  return "";
}

// A fresh key; small sizes where the algorithm has one, for speed.
inline Pkey make_key(KeyType t) {
  switch (t) {
    case KeyType::rsa:
      return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    case KeyType::ec_p256:
      return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    case KeyType::dsa: {
      EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
      EVP_PKEY* params = nullptr;
      EVP_PKEY_paramgen_init(pctx);
      EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 1024);
      EVP_PKEY_paramgen(pctx, &params);
      EVP_PKEY_CTX_free(pctx);
      EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
      EVP_PKEY* key = nullptr;
      EVP_PKEY_keygen_init(kctx);
      EVP_PKEY_keygen(kctx, &key);
      EVP_PKEY_CTX_free(kctx);
      EVP_PKEY_free(params);
      return Pkey(key);
    }
    default:
      return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, key_type_name(t)));
  }
}

inline Bytes spki_of(EVP_PKEY* k) {
  unsigned char* p = nullptr;
  const int n = i2d_PUBKEY(k, &p);
  Bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// The key in that format ("" when the format does not exist for the type).
inline std::string key_file(EVP_PKEY* k, KeyFormat f) {
  BIO* bio = BIO_new(BIO_s_mem());
  static char pass[] = "secret";
  const bool traditional_type = EVP_PKEY_is_a(k, "RSA") || EVP_PKEY_is_a(k, "EC") || EVP_PKEY_is_a(k, "DSA");
  int ok = 0;
  switch (f) {
    case KeyFormat::pkcs8_pem:
      ok = PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
      break;
    case KeyFormat::traditional_pem:
      ok = traditional_type ? PEM_write_bio_PrivateKey_traditional(bio, k, nullptr, nullptr, 0, nullptr, nullptr)
                            : PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
      break;
    case KeyFormat::pkcs8_der:
      ok = i2d_PKCS8PrivateKey_bio(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
      break;
    case KeyFormat::encrypted_pkcs8:
      ok = PEM_write_bio_PKCS8PrivateKey(bio, k, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
      break;
    case KeyFormat::encrypted_legacy:
      ok = traditional_type &&
           PEM_write_bio_PrivateKey_traditional(bio, k, EVP_aes_128_cbc(), reinterpret_cast<unsigned char*>(pass), 6,
                                                nullptr, nullptr);
      break;
  }
  std::string out = bio_text(bio);
  return ok == 1 ? out : std::string();
}

// A self-signed certificate (junk signature) for the key.
inline Bytes cert_for(EVP_PKEY* k, std::string_view cn = "test.example") {
  CertSpec spec;
  spec.subject = {{"2.5.4.3", std::string(cn)}};
  spec.spki_der = spki_of(k);
  return make_cert(spec);
}

}  // namespace brimvale::testing

#endif
