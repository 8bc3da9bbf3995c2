#include <windows.h>

#include <string>

#include "brimvale/base/os_error.h"
#include "brimvale/base/text.h"

namespace brimvale {
namespace {

// The system's text for a GetLastError() code, in the user's language, as
// UTF-8 without the trailing line break; empty when the system has none.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return utf16_to_utf8(std::wstring_view(text));
}

}  // namespace

std::string os_error_message(int code) {
  std::string text = system_message(static_cast<DWORD>(code));
  if (text.empty()) text = "unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace brimvale
