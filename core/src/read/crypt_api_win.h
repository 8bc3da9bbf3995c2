// The CryptoAPI calls that PFX import and the system stores make, gathered in
// one table so that tests can stand in for the system and watch every handle.
#pragma once

#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brimvale/read/stores.h"

namespace brimvale {

struct CryptApi {
  HCERTSTORE(WINAPI* open_store)
  (LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY crypt_prov, DWORD flags, const void* para);
  HCERTSTORE(WINAPI* pfx_import)(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags);
  PCCERT_CONTEXT(WINAPI* enum_certificates)(HCERTSTORE store, PCCERT_CONTEXT previous);
  PCCERT_CONTEXT(WINAPI* duplicate_certificate)(PCCERT_CONTEXT context);
  BOOL(WINAPI* free_certificate)(PCCERT_CONTEXT context);
  BOOL(WINAPI* close_store)(HCERTSTORE store, DWORD flags);
};

// crypt32 itself.
const CryptApi& system_crypt_api();

// The table that pfx_import and read_system_stores use: crypt32's, or a
// test's stand-in while a ScopedCryptApi is alive.
const CryptApi& crypt_api();

class ScopedCryptApi {
 public:
  explicit ScopedCryptApi(const CryptApi& api);
  ~ScopedCryptApi();
  ScopedCryptApi(const ScopedCryptApi&) = delete;
  ScopedCryptApi& operator=(const ScopedCryptApi&) = delete;

 private:
  const CryptApi* previous_;
};

// The encoded form of every certificate in an open store, in enumeration
// order. Every context it obtains is released before it returns; the store
// stays open (the caller closes it).
std::vector<std::vector<std::uint8_t>> copy_store_certificates(const CryptApi& api, HCERTSTORE store);

std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import_with(const CryptApi& api,
                                                                      std::span<const std::uint8_t> data,
                                                                      const std::u16string& password);

std::vector<StoreCertificate> read_system_stores_with(const CryptApi& api);

}  // namespace brimvale
