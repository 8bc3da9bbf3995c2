// The per-user data folder on Windows: the roaming application data folder,
// then Tarnholt\Brimvale.
#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "request.h"

namespace brimvale {
namespace {

bool well_formed_utf16(const std::wstring& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const wchar_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> user_data_dir() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  std::wstring folder;
  if (SUCCEEDED(hr) && raw != nullptr) folder = raw;
  CoTaskMemFree(raw);  // owed even when the call fails; null is fine
  if (FAILED(hr) || folder.empty() || !well_formed_utf16(folder)) {
    return Error{"could not determine the user data directory", "SHGetKnownFolderPath(FOLDERID_RoamingAppData)"};
  }
  return std::filesystem::path(folder) / L"Tarnholt" / L"Brimvale";
}

}  // namespace brimvale
