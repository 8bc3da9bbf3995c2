// The per-user data folder on Windows: the roaming application data folder,
// then Tarnholt\Brimvale.
#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "brimvale/base/text.h"
#include "request.h"

namespace brimvale {

Result<std::filesystem::path> user_data_dir() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  std::wstring folder;
  if (SUCCEEDED(hr) && raw != nullptr) folder = raw;
  CoTaskMemFree(raw);  // owed even when the call fails; null is fine
  if (FAILED(hr) || folder.empty() || !is_valid_utf16(std::wstring_view(folder))) {
    return Error{"could not determine the user data directory", {}};
  }
  return std::filesystem::path(folder) / L"Tarnholt" / L"Brimvale";
}

}  // namespace brimvale
