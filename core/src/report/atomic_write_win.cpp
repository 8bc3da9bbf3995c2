/*
 * Windows side of staged writes. A temporary file named from the target, the process ID and a
 * counter is created with CREATE_NEW, then written, flushed and closed. MoveFileExW then replaces
 * the target with write-through. Errors are GetLastError codes passed to os_error_message, which
 * is why folder trees are built one CreateDirectoryW call at a time.
 */
#include <windows.h>

#include <atomic>
#include <string>

#include "brimvale/base/os_error.h"
#include "brimvale/report/atomic_write.h"
#include "report/atomic_write_platform.h"

namespace brimvale {

namespace {

Error error_of(DWORD code) { return Error{os_error_message(static_cast<int>(code)), {}}; }

HANDLE create_temp(const std::filesystem::path& path, std::wstring& temp_name) {
  static std::atomic<unsigned> counter{0};
  const std::wstring base = path.native() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken. Only that error tries the
    // next number, for up to 100 names.
    temp_name = base + std::to_wstring(counter.fetch_add(1));
    const HANDLE h =
        ::CreateFileW(temp_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a DWORD length, so larger data goes out in pieces of at most 0x40000000
    // bytes.
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
    // A short write leaves the rest for the next pass of the loop.
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

namespace detail {

Result<std::filesystem::path> write_temp_file(const std::filesystem::path& path, std::string_view data) {
  std::wstring temp;
  const HANDLE h = create_temp(path, temp);
  if (h == INVALID_HANDLE_VALUE) return error_of(::GetLastError());

  DWORD err = 0;
  if (!write_all(h, data) || !::FlushFileBuffers(h)) err = ::GetLastError();
  // An error from writing or flushing is kept ahead of any error from CloseHandle.
  if (!::CloseHandle(h) && err == 0) err = ::GetLastError();
  if (err != 0) {
    ::DeleteFileW(temp.c_str());
    return error_of(err);
  }
  return std::filesystem::path(std::move(temp));
}

Status replace_file(const std::filesystem::path& temp, const std::filesystem::path& path) {
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return error_of(::GetLastError());
  }
  return ok_status();
}

void remove_temp_file(const std::filesystem::path& temp) { ::DeleteFileW(temp.c_str()); }

}  // namespace detail

// std::filesystem reports C runtime errno values here, not the system's error
// codes that os_error_message expects, so the folders are made one by one.
Status create_folder_tree(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (prefix == prefix.root_path() || prefix == prefix.root_name()) continue;
    if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
    const DWORD err = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(prefix.c_str());
    // An existing name is accepted only when it is a folder; a file with that name ends the walk
    // with its error.
    if (err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;  // an existing folder that may not be created again, such as a drive's root
    }
    return error_of(err);
  }
  return ok_status();
}

Result<bool> create_new_folder(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  const DWORD err = ::GetLastError();
  // Both codes mean the name is taken, whether by a folder or a file, so both report false.
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return error_of(err);
}

}  // namespace brimvale
