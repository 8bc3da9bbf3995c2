// SHA-256 through CNG. The algorithm provider is opened once per process and
// shared: CNG algorithm handles may be used from several threads at once, and
// every call makes its own hash object.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "brimvale/base/sha256.h"

namespace brimvale {
namespace {

constexpr bool succeeded(NTSTATUS status) { return status >= 0; }

[[noreturn]] void fail(const char* what, NTSTATUS status) {
  // CNG's SHA-256 is part of every supported Windows; failing here means the
  // system itself is broken, and a wrong fingerprint would be worse than none.
  std::fprintf(stderr, "brimvale: %s failed (NTSTATUS 0x%08lx)\n", what, static_cast<unsigned long>(status));
  std::abort();
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!succeeded(status)) fail("BCryptOpenAlgorithmProvider(SHA256)", status);
    return h;
  }();
  return provider;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
  if (!succeeded(status)) fail("BCryptCreateHash", status);
  // BCryptHashData takes a ULONG length: feed larger inputs in pieces.
  constexpr std::size_t kPiece = 0x40000000;
  std::size_t offset = 0;
  do {
    const std::size_t n = std::min(kPiece, data.size() - offset);
    status = BCryptHashData(hash, const_cast<PUCHAR>(data.data() + offset), static_cast<ULONG>(n), 0);
    if (!succeeded(status)) {
      BCryptDestroyHash(hash);
      fail("BCryptHashData", status);
    }
    offset += n;
  } while (offset < data.size());
  status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(hash);
  if (!succeeded(status)) fail("BCryptFinishHash", status);
  return digest;
}

Sha256Stream::Sha256Stream() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
  if (!succeeded(status)) fail("BCryptCreateHash", status);
  state_ = hash;
}

Sha256Stream::~Sha256Stream() { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_)); }

void Sha256Stream::update(std::span<const std::uint8_t> data) {
  constexpr std::size_t kPiece = 0x40000000;
  for (std::size_t offset = 0; offset < data.size();) {
    const std::size_t n = std::min(kPiece, data.size() - offset);
    const NTSTATUS status = BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_),
                                           const_cast<PUCHAR>(data.data() + offset), static_cast<ULONG>(n), 0);
    if (!succeeded(status)) fail("BCryptHashData", status);
    offset += n;
  }
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  std::array<std::uint8_t, 32> digest{};
  const NTSTATUS status =
      BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!succeeded(status)) fail("BCryptFinishHash", status);
  return digest;
}

}  // namespace brimvale
