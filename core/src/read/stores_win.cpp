// The system certificate stores, read only: My, Root and CA, each for the
// current user and then for the local machine.
#include <array>
#include <string>
#include <string_view>

#include "brimvale/read/stores.h"
#include "read/crypt_api_win.h"

namespace brimvale {
namespace {

struct StoreName {
  const wchar_t* wide;
  const char* text;
};
constexpr std::array<StoreName, 3> kStoreNames{{{L"My", "My"}, {L"Root", "Root"}, {L"CA", "CA"}}};

struct StoreLocation {
  DWORD flag;
  const char* prefix;
};
// CERT_SYSTEM_STORE_CURRENT_USER and CERT_SYSTEM_STORE_LOCAL_MACHINE, nothing
// else: no read-only or open-existing flag.
constexpr std::array<StoreLocation, 2> kLocations{
    {{0x00010000, "store:CurrentUser\\"}, {0x00020000, "store:LocalMachine\\"}}};

// CERT_STORE_PROV_SYSTEM_W by its number.
const LPCSTR kSystemStoreProvider = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(10));

}  // namespace

std::vector<StoreCertificate> read_system_stores_with(const CryptApi& api) {
  std::vector<StoreCertificate> out;
  for (const StoreName& name : kStoreNames) {
    for (const StoreLocation& location : kLocations) {
      const HCERTSTORE store = api.open_store(kSystemStoreProvider, 0, 0, location.flag, name.wide);
      if (store == nullptr) {
        (void)GetLastError();  // missing or denied: the store is skipped without a word
        continue;
      }
      std::vector<std::vector<std::uint8_t>> encoded;
      try {
        encoded = copy_store_certificates(api, store);
      } catch (...) {
        api.close_store(store, 0);
        throw;
      }
      api.close_store(store, 0);
      const std::string text = std::string(location.prefix) + name.text;
      const bool root = std::string_view(name.text) == "Root";
      for (auto& bytes : encoded) out.push_back(StoreCertificate{std::move(bytes), text, root});
    }
  }
  return out;
}

std::vector<StoreCertificate> read_system_stores() { return read_system_stores_with(crypt_api()); }

std::string_view system_stores_name() { return "Windows certificate stores"; }

}  // namespace brimvale
