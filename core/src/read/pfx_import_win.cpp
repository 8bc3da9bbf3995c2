// PKCS#12 through the system: PFXImportCertStore opens the container into a
// temporary in-memory store, which is copied out and closed at once.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "brimvale/read/pfx_import.h"
#include "read/crypt_api_win.h"

namespace brimvale {

std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import_with(const CryptApi& api,
                                                                      std::span<const std::uint8_t> data,
                                                                      const std::u16string& password) {
  CRYPT_DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(std::min<std::uint64_t>(data.size(), std::numeric_limits<DWORD>::max()));
  blob.pbData = const_cast<BYTE*>(data.data());
  // Zero-terminated; the empty password is an empty string, never null.
  const std::wstring wide(password.begin(), password.end());
  const HCERTSTORE store = api.pfx_import(&blob, wide.c_str(), 0);
  if (store == nullptr) return std::nullopt;  // wrong password or not PKCS#12; the error code tells no more
  std::vector<std::vector<std::uint8_t>> certificates;
  try {
    certificates = copy_store_certificates(api, store);
  } catch (...) {
    api.close_store(store, 0);
    throw;
  }
  api.close_store(store, 0);
  return certificates;
}

// The system does the key derivation inside PFXImportCertStore, where it
// cannot be counted, so nothing is drawn from the budget here.
std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import(std::span<const std::uint8_t> data,
                                                                 const std::u16string& password, PfxBudget&) {
  return pfx_import_with(crypt_api(), data, password);
}

std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import(std::span<const std::uint8_t> data,
                                                                 const std::u16string& password, PfxBudget& budget,
                                                                 std::vector<std::vector<std::uint8_t>>*) {
  return pfx_import(data, password, budget);
}

}  // namespace brimvale
