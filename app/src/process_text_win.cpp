/*
 * Windows side of the process text functions. Arguments are rebuilt from the wide command line.
 * stdout is put in binary mode, and a console is switched to UTF-8 output and restored at exit.
 * Writes go straight to the operating-system handle behind stdout.
 */
#include <windows.h>
// windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "brimvale/base/os_error.h"
#include "brimvale/base/text.h"
#include "process_text.h"

namespace brimvale {
namespace {

// The console's earlier output code page; 0 while it has not been changed, so restore_console_cp
// does nothing.
UINT g_console_cp = 0;

void restore_console_cp() {
  if (g_console_cp != 0) SetConsoleOutputCP(g_console_cp);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {  // cannot happen for our own process; keep what the C runtime gave
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(utf16_to_utf8(std::wstring_view(wide[i])));
  LocalFree(wide);
  return out;
}

void prepare_standard_streams() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) {
    const UINT previous = GetConsoleOutputCP();
    // The previous page is recorded and the restore registered only after a change that succeeded.
    if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      g_console_cp = previous;
      std::atexit(restore_console_cp);
    }
  }
}

Status write_standard_output(std::string_view text) {
  // Flushes first, so bytes still in the stdio buffer come out before those written directly.
  std::fflush(stdout);
  // The handle behind the C runtime's stdout, wherever that was pointed.
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return Error{os_error_message(ERROR_INVALID_HANDLE), {}};
  while (!text.empty()) {
    // Caps each WriteFile at 0x10000000 bytes so that the length always fits a DWORD.
    const DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(out, text.data(), chunk, &written, nullptr)) {
      return Error{os_error_message(static_cast<int>(GetLastError())), {}};
    }
    // A call that succeeds but writes nothing would otherwise loop forever; it is reported as a
    // write fault.
    if (written == 0) return Error{os_error_message(ERROR_WRITE_FAULT), {}};
    text.remove_prefix(written);
  }
  return ok_status();
}

}  // namespace brimvale
