// The folder walk on Windows: FindFirstFileExW listings, depth first, no
// recursion. Names stay UTF-16 from the listing to the file list. Symbolic
// links, junctions and mount points below the root (reparse points that are
// name surrogates) are counted and neither followed nor examined, unless links
// are to be followed; the root itself is listed through whatever link it is.
#include <windows.h>
// windows.h first.
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brimvale/base/os_error.h"
#include "brimvale/base/text.h"
#include "brimvale/walk/walk.h"

namespace brimvale {
namespace {

struct Entry {
  std::wstring name;
  bool directory;
  bool link;
};

// Symbolic links, junctions and mount points: reparse points whose tag says
// they stand for another name. A reparse point listed without its tag (tag 0
// is no valid tag; wine lists host symbolic links so) is taken for a link too:
// following it could leave the tree or loop.
bool is_link(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0);
}

// The folder is gone or is no folder (any more): nothing to report. (Listing
// a file as if it were a folder fails with ERROR_DIRECTORY on Windows and
// ERROR_INVALID_NAME on wine.)
bool vanished(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY ||
         err == ERROR_INVALID_NAME;
}

// Lists one folder completely and closes the listing at once, so the walk
// holds no find handle while it descends, however deep the tree. A folder that
// cannot be listed gives nothing; a listing that fails midway keeps the
// entries read so far. Either way `error` is the system's error code, or 0
// when the folder was listed to its end or is not there at all.
std::vector<Entry> list_folder(const std::filesystem::path& folder, DWORD& error) {
  std::vector<Entry> entries;
  error = 0;
  const std::filesystem::path pattern = folder / L"*";
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (!vanished(err)) error = err;
    return entries;
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back(
        Entry{std::wstring(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, is_link(data)});
  } while (FindNextFileW(find, &data));
  const DWORD err = GetLastError();
  if (err != ERROR_NO_MORE_FILES) error = err != 0 ? err : ERROR_READ_FAULT;
  FindClose(find);
  return entries;
}

struct Frame {
  std::filesystem::path folder;
  std::vector<Entry> entries;
  std::size_t next = 0;
  std::string relative;  // the names below the root, "/"-joined UTF-8 (only when excluding)
};

// Whether the exclusion leaves out this entry of the frame (and counts it);
// `relative` is set to the entry's relative path when asked.
bool excluded(WalkExclusion* exclusion, const Frame& f, const Entry& e, std::string& relative) {
  if (exclusion == nullptr || !exclusion->excluded) return false;
  const std::string name = utf16_to_utf8<wchar_t>(e.name);
  relative = f.relative.empty() ? name : f.relative + "/" + name;
  if (!exclusion->excluded(relative, e.directory)) return false;
  ++(e.directory ? exclusion->folders : exclusion->files);
  return true;
}

// What a path leads to, through every link on the way: a folder or a file on
// a disk, and which one (volume serial and file ID). Devices, pipes and
// anything that does not open are nothing to the walk.
struct Target {
  bool folder = false;
  std::pair<DWORD, ULONGLONG> id;
};

std::uint16_t u16_at(const std::vector<BYTE>& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

// Whether a link may be opened to see what it leads to: not when it names a
// place outside the file systems (a named pipe, a device: \??\pipe\...,
// \Device\..., \??\COM1), which opening would connect to. A relative link
// and an absolute one to a drive (\??\C:\...), a share (\??\UNC\...) or a
// volume (\??\Volume{...}) may. A link whose target cannot be read is left to
// the open, which then must find a file or folder on a disk.
bool may_open_target(const std::filesystem::path& link) {
  const HANDLE h = CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  std::vector<BYTE> b(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL ok =
      DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, b.data(), static_cast<DWORD>(b.size()), &got, nullptr);
  CloseHandle(h);
  if (!ok || got < 16) return true;
  b.resize(got);
  const DWORD tag = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
  std::size_t names = 0;  // where the path buffer starts
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    if (got < 20) return true;
    if ((b[16] & 1) != 0) return true;  // SYMLINK_FLAG_RELATIVE
    names = 20;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = 16;
  } else {
    return true;
  }
  const std::size_t offset = u16_at(b, 8), length = u16_at(b, 10);
  if (names + offset + length > b.size()) return false;
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), b.data() + names + offset, target.size() * sizeof(wchar_t));
  const std::wstring_view t(target);
  if (!t.starts_with(L"\\??\\")) return false;
  const std::wstring_view rest = t.substr(4);
  const bool drive = rest.size() >= 3 &&
                     ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')) &&
                     rest[1] == L':' && rest[2] == L'\\';
  return drive || rest.starts_with(L"UNC\\") || rest.starts_with(L"Volume{");
}

// What resolve found when it returns false.
enum class Unresolved { missing, not_on_disk, unreadable };

bool resolve(const std::filesystem::path& p, Target& t, Unresolved* why = nullptr) {
  const HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (why != nullptr) {
      *why = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? Unresolved::missing : Unresolved::unreadable;
    }
    return false;
  }
  if (why != nullptr) *why = Unresolved::not_on_disk;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  t.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  t.id = {info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace

std::wstring join_native(const std::wstring& folder, const std::wstring& name) {
  return (std::filesystem::path(folder) / name).native();
}

void walk_native(const std::filesystem::path& root, WalkSink sink, std::vector<WalkProblem>* problems,
                 std::size_t first_index, WalkLinks* links, WalkExclusion* exclusion) {
  const bool follow = links != nullptr && links->follow;
  std::set<std::pair<DWORD, ULONGLONG>> walked;  // folders entered, when following links
  std::size_t files = first_index;
  std::vector<Frame> stack;
  // A folder is listed whole when the walk meets it, so its problem is known
  // at once and goes where the folder was met.
  auto enter = [&](std::filesystem::path folder, std::string relative) {
    if (follow) {
      Target t;
      if (resolve(folder, t) && !walked.insert(t.id).second) return;  // walked already
    }
    DWORD err = 0;
    std::vector<Entry> entries = list_folder(folder, err);
    if (err != 0 && problems != nullptr) {
      problems->push_back(WalkProblem{files, folder.native(), os_error_message(static_cast<int>(err))});
    }
    stack.push_back(Frame{std::move(folder), std::move(entries), 0, std::move(relative)});
  };
  enter(root, std::string());
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = top.entries[top.next++];
    std::string relative;
    if (excluded(exclusion, top, entry, relative)) continue;
    if (entry.link) {
      if (!follow) {
        if (links != nullptr) ++links->not_followed;
        continue;
      }
      const std::filesystem::path child = top.folder / entry.name;
      Target t;
      Unresolved why = Unresolved::not_on_disk;
      if (!may_open_target(child)) continue;
      if (!resolve(child, t, &why)) {
        // A target that does not exist is a dangling link; one that cannot be
        // opened is handed on as a file, so that reading it says why.
        if (why == Unresolved::missing) {
          ++links->dangling;
        } else if (why == Unresolved::unreadable) {
          sink.file(top.folder.native(), entry.name);
          ++files;
        }
        continue;
      }
      if (!t.folder) {
        sink.file(top.folder.native(), entry.name);
        ++files;
      } else if (!walked.contains(t.id)) {
        enter(child, std::move(relative));  // invalidates top
      }
    } else if (entry.directory) {
      enter(top.folder / entry.name, std::move(relative));  // invalidates top
    } else {
      sink.file(top.folder.native(), entry.name);
      ++files;
    }
  }
}

}  // namespace brimvale
