/*
 * Windows halves of the loader: the executable's path from GetModuleFileNameW, a module load with
 * a restricted DLL search and a symbol lookup, each failure carrying the system's text for
 * GetLastError.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "brimvale/base/os_error.h"
#include "window_loader.h"

namespace brimvale {

namespace fs = std::filesystem;

Result<fs::path> program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{os_error_message(static_cast<int>(GetLastError())), ""};
    // A result equal to the buffer size means truncation, so the buffer doubles from MAX_PATH up
    // to a 65536 limit.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    if (buffer.size() >= 65536) return Error{"the program's path is too long", ""};
    buffer.resize(buffer.size() * 2);
  }
}

Result<void*> load_module(const fs::path& path) {
  // The module's own folder and the system folders only: never the current
  // folder or PATH, where anyone could place a DLL of the same name.
  std::error_code ec;
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a full path; if absolute() fails, the path is passed as
  // given.
  const fs::path full = fs::absolute(path, ec);
  HMODULE module = LoadLibraryExW(ec ? path.c_str() : full.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return Error{os_error_message(static_cast<int>(GetLastError())), ""};
  return reinterpret_cast<void*>(module);
}

Result<void*> module_symbol(void* module, const char* name) {
  // GetProcAddress returns FARPROC, which is cast to void* to fit the shared interface with the
  // dlsym version.
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(module), name);
  if (symbol == nullptr) return Error{os_error_message(static_cast<int>(GetLastError())), ""};
  return reinterpret_cast<void*>(symbol);
}

}  // namespace brimvale
