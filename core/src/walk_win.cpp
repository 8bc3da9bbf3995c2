// The folder walk on Windows: FindFirstFileExW listings, depth first, no
// recursion. Names stay UTF-16 from the listing to the file list. Symbolic
// links, junctions and mount points below the root (reparse points that are
// name surrogates) are neither followed nor examined; the root itself is
// listed through whatever link it is.
#include <windows.h>

#include <string>
#include <vector>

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

// Lists one folder completely and closes the listing at once, so the walk
// holds no find handle while it descends, however deep the tree. A folder that
// cannot be listed gives nothing; a listing that fails midway keeps the
// entries read so far.
std::vector<Entry> list_folder(const std::filesystem::path& folder) {
  std::vector<Entry> entries;
  const std::filesystem::path pattern = folder / L"*";
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    if (is_link(data)) continue;
    entries.push_back(Entry{std::wstring(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

struct Frame {
  std::filesystem::path folder;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

}  // namespace

void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out) {
  std::vector<Frame> stack;
  stack.push_back(Frame{root, list_folder(root)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = top.entries[top.next++];
    std::filesystem::path child = top.folder / entry.name;
    if (entry.directory) {
      std::vector<Entry> entries = list_folder(child);
      stack.push_back(Frame{std::move(child), std::move(entries)});  // invalidates top
    } else {
      out.push_back(std::move(child));
    }
  }
}

}  // namespace brimvale
