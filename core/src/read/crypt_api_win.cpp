#include "read/crypt_api_win.h"

#include <atomic>

namespace brimvale {
namespace {

std::atomic<const CryptApi*> g_override{nullptr};

}  // namespace

const CryptApi& system_crypt_api() {
  static const CryptApi api{
      &CertOpenStore,
      &PFXImportCertStore,
      &CertEnumCertificatesInStore,
      &CertDuplicateCertificateContext,
      &CertFreeCertificateContext,
      &CertCloseStore,
  };
  return api;
}

const CryptApi& crypt_api() {
  const CryptApi* api = g_override.load(std::memory_order_acquire);
  return api != nullptr ? *api : system_crypt_api();
}

ScopedCryptApi::ScopedCryptApi(const CryptApi& api) : previous_(g_override.exchange(&api)) {}
ScopedCryptApi::~ScopedCryptApi() { g_override.store(previous_); }

std::vector<std::vector<std::uint8_t>> copy_store_certificates(const CryptApi& api, HCERTSTORE store) {
  std::vector<std::vector<std::uint8_t>> out;
  // The duplicate of the last context returned. The enumeration call that gets
  // it as its previous context releases it; so does a null return.
  PCCERT_CONTEXT previous = nullptr;
  for (;;) {
    const PCCERT_CONTEXT context = api.enum_certificates(store, previous);
    if (context == nullptr) break;
    previous = api.duplicate_certificate(context);
    try {
      const BYTE* bytes = context->pbCertEncoded;
      const DWORD size = context->cbCertEncoded;
      out.emplace_back(size != 0 && bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + size)
                                                     : std::vector<std::uint8_t>());
    } catch (...) {  // out of memory: release both references before leaving
      api.free_certificate(context);
      if (previous != nullptr) api.free_certificate(previous);
      throw;
    }
    api.free_certificate(context);
    // A null duplicate would restart the enumeration from the top.
    if (previous == nullptr) break;
  }
  return out;
}

}  // namespace brimvale
