#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

#include "base/openssl_init.h"

namespace brimvale {
namespace {

// Old PKCS#12 containers (RC2-40, 3DES with SHA-1) need the legacy provider;
// loading any provider explicitly also turns off the implicit default one, so
// both are loaded. They are unloaded at exit, before OpenSSL's own clean-up
// (registered earlier, so run later), which would otherwise leave the legacy
// provider's child context behind.
OSSL_PROVIDER* g_default_provider = nullptr;
OSSL_PROVIDER* g_legacy_provider = nullptr;

void unload_providers() {
  if (g_legacy_provider != nullptr) OSSL_PROVIDER_unload(g_legacy_provider);
  if (g_default_provider != nullptr) OSSL_PROVIDER_unload(g_default_provider);
  g_legacy_provider = g_default_provider = nullptr;
}

}  // namespace

void ensure_openssl_providers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
    // Missing on some systems: the old containers then stay locked.
    g_legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
    std::atexit(unload_providers);
  });
}

}  // namespace brimvale
