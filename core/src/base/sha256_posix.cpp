// SHA-256 through OpenSSL's EVP interface. The digest implementation is
// fetched once per process and shared (fetched EVP_MD objects are immutable
// and safe to use from several threads); each thread keeps its own context.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "base/openssl_init.h"
#include "brimvale/base/sha256.h"

namespace brimvale {
namespace {

[[noreturn]] void fail(const char* what) {
  // SHA-256 is always present in libcrypto; failing here means the library is
  // broken, and a wrong fingerprint would be worse than none.
  std::fprintf(stderr, "brimvale: %s failed\n", what);
  std::abort();
}

const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    ensure_openssl_providers();
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) fail("EVP_MD_fetch(SHA256)");
    return m;
  }();
  return md;
}

struct ContextHolder {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~ContextHolder() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  thread_local ContextHolder holder;
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (holder.ctx == nullptr || EVP_DigestInit_ex(holder.ctx, sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(holder.ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(holder.ctx, digest.data(), &len) != 1 || len != digest.size()) {
    fail("SHA-256 digest");
  }
  return digest;
}

Sha256Stream::Sha256Stream() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) fail("SHA-256 digest");
  state_ = ctx;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Sha256Stream::update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data.data(), data.size()) != 1) fail("SHA-256 digest");
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &len) != 1 || len != digest.size()) {
    fail("SHA-256 digest");
  }
  return digest;
}

}  // namespace brimvale
