// The walk on Windows: links and junctions inside the tree are neither
// followed nor listed; a link given as the root is.
#ifdef _WIN32

#include <windows.h>
// windows.h first.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "brimvale/base/os_error.h"
#include "brimvale/walk/walk.h"
#include "temp_tree.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Returns true only when the link is really there afterwards; the unprivileged-create flag lets a
// process without elevation make links where the system permits it.
bool make_symlink(const fs::path& link, const fs::path& target, bool folder) {
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Some systems (wine) report success without making anything.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0 &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A junction (mount point reparse point) from an empty folder to target.
bool make_junction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // An 8-byte header (tag, data length, reserved) and four 16-bit offsets and lengths come first,
  // so the path buffer starts at byte 16, the same place the walk reads mount points from; 44
  // bytes in the C:\x example.
  std::vector<BYTE> buffer(8 + 8 + names);
  auto put16 = [&](std::size_t at, std::size_t v) {
    const auto w = static_cast<WORD>(v);
    std::memcpy(buffer.data() + at, &w, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  // Counts the bytes after the 8-byte header: the offsets and lengths plus the names, 8 + 28 = 36
  // in the example.
  put16(4, 8 + names);                                   // ReparseDataLength
  put16(8, 0);                                           // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
  // Offsets count from the start of the path buffer and lengths leave out the nul, so the print
  // name starts just past the substitute and its nul, at 18 in the example.
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, print.size() * sizeof(wchar_t));             // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  // Backup semantics is needed to open a folder at all, and opening the reparse point itself sets
  // the data on this folder.
  const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  // If this fails, the empty folder stays behind; it holds no files, so the tests below still
  // expect the same file lists.
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                  0, &returned, nullptr);
  CloseHandle(h);
  return ok != 0;
}

// Sorted, so the expectations do not depend on the order in which the file system lists entries.
std::vector<fs::path> walk(const fs::path& root) {
  std::vector<fs::path> out;
  walk_files(root, out);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WalkWin, LinksBelowTheRootAreNeitherFollowedNorListed) {
  TempTree t;
  const fs::path outside = t.write("outside/secret.pem", "x").parent_path();
  const fs::path kept = t.write("tree/sub/kept.pem", "x");
  const fs::path root = t / "tree";
  // The test needs at least one of the three links to exist; whichever do exist must be skipped,
  // leaving only kept.pem.
  bool any = false;
  if (make_symlink(root / "dir-link", outside, true)) any = true;
  if (make_symlink(root / "file-link.pem", outside / "secret.pem", false)) any = true;
  if (make_junction(root / "junction", outside)) any = true;
  if (!any) GTEST_SKIP() << "this system lets us create neither symbolic links nor junctions";
  EXPECT_EQ(walk(root), std::vector<fs::path>{kept});
}

TEST(WalkWin, RootLinkIsFollowed) {
  TempTree t;
  t.write("real/a.pem", "x");
  t.write("real/deep/b.pem", "x");
  // Falls back to a junction when a symbolic link cannot be made.
  if (!make_symlink(t / "root-link", t / "real", true) && !make_junction(t / "root-link", t / "real")) {
    GTEST_SKIP() << "this system lets us create neither symbolic links nor junctions";
  }
  // The expected paths go through root-link, not real: files are named below the root exactly as
  // it was given.
  EXPECT_EQ(walk(t / "root-link"),
            (std::vector<fs::path>{t / "root-link" / "a.pem", t / "root-link" / "deep" / "b.pem"}));
}

// Followed when asked: links and junctions to folders are walked (each real
// folder once, loops included), links to files are listed at their own path;
// left alone, every one is counted.
TEST(WalkWin, LinksAndJunctionsFollowedWhenAskedEachFolderOnce) {
  TempTree t;
  const fs::path outside = t.write("outside/g.pem", "x").parent_path();
  t.write("tree/f.pem", "x");
  const fs::path root = t / "tree";
  // made counts every link created, and the unfollowed walk must count each one, since each is a
  // name-surrogate reparse point directly in tree/.
  std::size_t made = 0;
  bool folder_link = false, file_link = false;
  if (make_symlink(root / "dir-link", outside, true)) ++made, folder_link = true;
  if (make_junction(root / "junction", outside)) ++made, folder_link = true;
  if (make_symlink(root / "file-link.pem", outside / "g.pem", false)) ++made, file_link = true;
  // Followed, this junction resolves to the root's own ID, which is already in the walk's set, so
  // the root is not listed a second time.
  if (make_junction(root / "loop", root)) ++made;
  if (made == 0) GTEST_SKIP() << "this system lets us create neither symbolic links nor junctions";

  std::vector<std::wstring> files;
  WalkLinks left;
  walk_native(root, files, nullptr, &left);
  EXPECT_EQ(files, std::vector<std::wstring>{(root / "f.pem").native()});
  EXPECT_EQ(left.not_followed, made);

  files.clear();
  WalkLinks follow;
  follow.follow = true;
  std::vector<WalkProblem> problems;
  walk_native(root, files, &problems, &follow);
  std::vector<fs::path> got(files.begin(), files.end());
  std::sort(got.begin(), got.end());
  std::vector<fs::path> want{root / "f.pem"};
  if (file_link) want.push_back(root / "file-link.pem");
  // dir-link and junction both resolve to the one outside folder, so g.pem must appear once even
  // when both were made.
  std::size_t through_folder_links = 0;
  for (const fs::path& p : got) {
    if (p.filename() == "g.pem") ++through_folder_links;
  }
  EXPECT_EQ(through_folder_links, folder_link ? 1u : 0u) << "outside/ walked once";
  for (const fs::path& w : want) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w;
  // With every link made, that is f.pem, file-link.pem and one g.pem: 2 + 1 = 3 paths.
  EXPECT_EQ(got.size(), want.size() + through_folder_links);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(follow.not_followed, 0u);
}

// A link to a named pipe is never opened: the pipe's one instance is still
// free for a client after the walk.
TEST(WalkWin, LinkToANamedPipeIsNotOpened) {
  TempTree t;
  t.write("tree/f.pem", "x");
  // The process ID keeps the name apart from other test processes, and the one-instance limit
  // means a walk that opened the link would take the only instance and the client open below would
  // fail.
  const std::wstring pipe = L"\\\\.\\pipe\\brimvale-walk-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  if (!make_symlink(t / "tree" / "pipe.pem", pipe, false)) {
    CloseHandle(server);
    GTEST_SKIP() << "this system does not let us create symbolic links";
  }
  std::vector<std::wstring> files;
  WalkLinks follow;
  follow.follow = true;
  walk_native(t / "tree", files, nullptr, &follow);
  // A link turned away by may_open_target is skipped outright: not handed to the sink and not
  // counted as dangling.
  EXPECT_EQ(files, std::vector<std::wstring>{(t / "tree" / "f.pem").native()});
  const HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << "the walk took the pipe's instance";
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  CloseHandle(server);
}

// Sets a folder's access list to one entry for Everyone: `mode` of `rights`.
bool set_everyone_access(const fs::path& folder, ACCESS_MODE mode, DWORD rights) {
  // Builds a list holding just this one entry, and the protected flag keeps entries inherited from
  // the parent from granting access again.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, sid, &sid_size)) return false;
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = mode;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  PACL acl = nullptr;
  // With no old list given, SetEntriesInAclW makes a fresh list, which is freed with LocalFree
  // after it has been applied.
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
  std::wstring name = folder.wstring();
  const DWORD err = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, acl, nullptr);
  LocalFree(acl);
  return err == ERROR_SUCCESS;
}

bool can_list(const fs::path& folder) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

TEST(WalkWin, FolderThatCannotBeListedIsAProblem) {
  TempTree t;
  const fs::path kept = t.write("tree/open/kept.pem", "x");
  t.write("tree/locked/secret.pem", "x");
  const fs::path locked = t / "tree" / "locked";
  // Denies only listing, so the folder still exists and is met by the walk, but FindFirstFileExW
  // on it fails.
  if (!set_everyone_access(locked, DENY_ACCESS, FILE_LIST_DIRECTORY)) {
    GTEST_SKIP() << "this system does not let us change a folder's access list";
  }
  // Checks that the deny really takes effect; the walk runs only when it does, so the problem it
  // reports is the one expected.
  const bool listable = can_list(locked);
  std::vector<std::wstring> files;
  std::vector<WalkProblem> problems;
  if (!listable) walk_native(t / "tree", files, &problems);
  // Access is given back before any skip or assertion, so the temporary tree can still be removed.
  set_everyone_access(locked, GRANT_ACCESS, GENERIC_ALL);
  if (listable) GTEST_SKIP() << "this system does not enforce a folder's access list (wine does not)";

  EXPECT_EQ(files, std::vector<std::wstring>{kept.native()});
  ASSERT_EQ(problems.size(), 1u);
  // Only the folder and the message are checked, not files_before.
  EXPECT_EQ(problems[0].folder, locked.native());
  EXPECT_EQ(problems[0].message, os_error_message(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace brimvale

#endif  // _WIN32
