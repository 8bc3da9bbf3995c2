// The folder walk on Windows: FindFirstFileExW listings, depth first, no
// recursion. Names stay UTF-16 from the listing to the file list. Symbolic
// links, junctions and mount points below the root (reparse points that are
// name surrogates) are neither followed nor examined; the root itself is
// listed through whatever link it is.
#include <windows.h>

#include <string>
#include <vector>

#include "brimvale/os_error.h"
#include "brimvale/text.h"
#include "brimvale/walk.h"

namespace brimvale {
namespace {

struct Entry {
  std::wstring name;
  bool directory;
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
    if (is_link(data)) continue;
    entries.push_back(Entry{std::wstring(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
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

}  // namespace

std::wstring join_native(const std::wstring& folder, const std::wstring& name) {
  return (std::filesystem::path(folder) / name).native();
}

void walk_native(const std::filesystem::path& root, WalkSink sink, std::vector<WalkProblem>* problems,
                 std::size_t first_index, WalkExclusion* exclusion) {
  std::size_t files = first_index;
  std::vector<Frame> stack;
  // A folder is listed whole when the walk meets it, so its problem is known
  // at once and goes where the folder was met.
  auto enter = [&](std::filesystem::path folder, std::string relative) {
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
    if (entry.directory) {
      enter(top.folder / entry.name, std::move(relative));  // invalidates top
    } else {
      sink.file(top.folder.native(), entry.name);
      ++files;
    }
  }
}

}  // namespace brimvale
