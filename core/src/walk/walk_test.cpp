#include "brimvale/walk/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_tree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "brimvale/base/os_error.h"
#include "child_process.h"
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::vector<std::string> relative_names(const fs::path& root, const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.lexically_relative(root).generic_string());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Walk, FindsEveryRegularFileDepthFirstHiddenIncluded) {
  TempTree t;
  t.write("top.txt", "x");
  t.write(".hidden", "x");
  t.write("a/1", "x");
  t.write("a/2", "x");
  t.write("a/deeper/3", "x");
  t.write("b/.git/config", "x");
  t.write("b/4", "x");
  t.mkdir("empty");

  std::vector<fs::path> files;
  walk_files(t.root(), files);
  const auto names = relative_names(t.root(), files);
  EXPECT_EQ(sorted(names),
            (std::vector<std::string>{".hidden", "a/1", "a/2", "a/deeper/3", "b/.git/config", "b/4", "top.txt"}));
  // Depth first: everything below one folder comes in one run.
  for (const std::string prefix : {"a/", "b/"}) {
    std::vector<bool> in;
    for (const auto& n : names) in.push_back(n.rfind(prefix, 0) == 0);
    auto first = std::find(in.begin(), in.end(), true);
    auto last = std::find(in.rbegin(), in.rend(), true).base();
    EXPECT_TRUE(std::all_of(first, last, [](bool b) { return b; })) << prefix;
  }
  // Paths are the root joined with the names below it.
  for (const auto& f : files) EXPECT_EQ(f.string().rfind(t.root().string(), 0), 0u);
}

TEST(Walk, MissingRootOrFileRootFindsNothingAndIsNoProblem) {
  TempTree t;
  std::vector<fs::path::string_type> files;
  std::vector<WalkProblem> problems;
  walk_native(t / "missing", files, &problems);
  walk_native(t.write("plain", "x"), files, &problems);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(problems.empty());
}

// The exclusion is asked about every folder and file met below the root, by
// its relative path; an excluded folder is not entered, an excluded file not
// handed to the sink, and both are counted.
TEST(Walk, ExclusionLeavesOutFoldersUnenteredAndFilesUnseen) {
  TempTree t;
  t.write("a/keep.pem", "x");
  t.write("a/skip/inside.pem", "x");
  t.write("a/skip/deeper/more.pem", "x");
  t.write("b/old.bak", "x");
  t.write("b/new.pem", "x");
  t.write(fs::path(u8"\u00E4/n.bak"), "x");  // reaches the exclusion as UTF-8 on every platform

  std::vector<std::pair<std::string, bool>> asked;
  WalkExclusion ex;
  ex.excluded = [&](std::string_view relative, bool is_folder) {
    asked.emplace_back(std::string(relative), is_folder);
    return relative == "a/skip" || relative.ends_with(".bak");
  };
  std::vector<fs::path> files;
  auto sink = [&](const fs::path::string_type& folder, const fs::path::string_type& name) {
    files.emplace_back(join_native(folder, name));
  };
  std::vector<WalkProblem> problems;
  walk_native(t.root(), sink, &problems, 0, nullptr, &ex);

  EXPECT_EQ(sorted(relative_names(t.root(), files)), (std::vector<std::string>{"a/keep.pem", "b/new.pem"}));
  EXPECT_EQ(ex.folders, 1u);
  EXPECT_EQ(ex.files, 2u);
  EXPECT_TRUE(problems.empty());
  std::sort(asked.begin(), asked.end());
  const std::vector<std::pair<std::string, bool>> want = {
      {"a", true},          {"a/keep.pem", false}, {"a/skip", true},   {"b", true},
      {"b/new.pem", false}, {"b/old.bak", false},  {"\xC3\xA4", true}, {"\xC3\xA4/n.bak", false}};
  EXPECT_EQ(asked, want);  // nothing below a/skip
}

#ifndef _WIN32

TEST(Walk, FollowsLinkedRootButNoLinkBelowIt) {
  TempTree t;
  t.write("real/f", "x");
  t.write("elsewhere/g", "x");
  fs::create_symlink(t / "elsewhere", t / "real/dirlink");
  fs::create_symlink(t / "elsewhere/g", t / "real/filelink");
  fs::create_symlink(t / "real", t / "real/loop");  // a cycle back to the top
  fs::create_symlink(t / "nowhere", t / "real/dangling");
  fs::create_symlink(t / "real", t / "rootlink");
  ASSERT_EQ(mkfifo((t / "real/fifo").c_str(), 0600), 0);

  std::vector<fs::path> files;
  walk_files(t / "rootlink", files);
  EXPECT_EQ(relative_names(t / "rootlink", files), (std::vector<std::string>{"f"}));
}

TEST(Walk, SelfLinkedOrDanglingRootFindsNothingAndIsNoProblem) {
  TempTree t;
  fs::create_symlink(t / "self", t / "self");
  fs::create_symlink(t / "nowhere", t / "dangling");
  std::vector<std::string> files;
  std::vector<WalkProblem> problems;
  walk_native(t / "self", files, &problems);
  walk_native(t / "dangling", files, &problems);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(problems.empty());
}

TEST(Walk, NonUtf8NamesKeepTheirBytes) {
  TempTree t;
  const std::string name = std::string("bad\xff") + "name";
  t.write(fs::path(name), "x");
  std::vector<fs::path> files;
  walk_files(t.root(), files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), name);
}

using testing::allow_descriptors;
using testing::as_unprivileged_user;
using testing::in_child;

// The names of a folder in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

bool same_problem(const WalkProblem& p, std::size_t files_before, const fs::path& folder, int err) {
  return p.files_before == files_before && p.folder == folder.native() && p.message == os_error_message(err);
}

TEST(Walk, FolderThatCannotBeListedIsAProblemAndSiblingsAreRead) {
  TempTree t;
  t.write("tree/open/a", "x");
  t.write("tree/locked/secret", "x");
  t.write("tree/z", "x");
  t.write("other/b", "x");
  t.write("closed/c", "x");
  fs::permissions(t / "tree/locked", fs::perms::none);
  fs::permissions(t / "closed", fs::perms::none);
  const int status = as_unprivileged_user([&] {
    std::vector<std::string> files;
    std::vector<WalkProblem> problems;
    walk_native(t / "other", files, &problems);
    walk_native(t / "tree", files, &problems);
    walk_native(t / "closed", files, &problems);  // given as the root itself
    std::vector<fs::path> paths(files.begin(), files.end());
    if (sorted(relative_names(t.root(), paths)) != std::vector<std::string>{"other/b", "tree/open/a", "tree/z"})
      return 10;
    if (problems.size() != 2) return 11;
    // The locked folder goes after other/b and the files of the entries that
    // tree/ lists before it (the listing order is the file system's).
    std::size_t before = 1;
    for (const std::string& name : listing_order(t / "tree")) {
      if (name == "locked") break;
      ++before;  // open/ holds one file, z is one
    }
    if (!same_problem(problems[0], before, t / "tree/locked", EACCES)) return 14;
    if (!same_problem(problems[1], 3, t / "closed", EACCES)) return 15;
    return 0;
  });
  fs::permissions(t / "tree/locked", fs::perms::owner_all);
  fs::permissions(t / "closed", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
}

// mkdirat one level at a time: the full path is far longer than PATH_MAX.
void make_deep_chain(const fs::path& root, int levels, int file_every) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 1; i <= levels; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    if (i % file_every == 0 || i == levels) {
      close(openat(fd, ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    if (i == 100) {  // a wide level far below the open-stream limit
      for (const char* sib : {"s1", "s2", "s3"}) {
        ASSERT_EQ(mkdirat(fd, sib, 0755), 0);
        int s = openat(fd, sib, O_RDONLY | O_DIRECTORY);
        close(openat(s, "g", O_CREAT | O_WRONLY, 0644));
        close(s);
      }
    }
  }
  close(fd);
}

TEST(Walk, VeryDeepTreeWithFewDescriptors) {
  TempTree t;
  constexpr int kLevels = 3000;
  make_deep_chain(t.root(), kLevels, 500);
  // Expected: f500 ... f3000 and the three s*/g files at level 100.
  const int status = in_child([&] {
    struct rlimit lim {
      128, 128
    };  // far fewer descriptors than levels
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
    std::vector<fs::path> files;
    walk_files(t.root(), files);
    std::size_t deep = 0, side = 0;
    for (const auto& f : files) {
      const std::string n = f.filename().string();
      if (n[0] == 'f') ++deep;
      if (n == "g") ++side;
    }
    return deep == kLevels / 500 && side == 3 && files.size() == deep + side ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // remove_all cannot take paths this long.
  EXPECT_EQ(std::system(("rm -rf '" + (t / "d").string() + "'").c_str()), 0);
}

TEST(Walk, RunningOutOfDescriptorsLosesNothingSilently) {
  TempTree t;
  make_deep_chain(t.root(), 150, 10);  // f10 ... f150 and the three s*/g files at level 100
  struct Case {
    int spare;  // descriptors beyond those in use
    std::size_t files;
    bool root_problem;
  } cases[] = {
      {6, 18, false},  // far fewer than the walk would keep open: it lets go of its own and goes on
      {0, 0, true},    // not even the root can be opened: said so, not skipped
  };
  for (const Case& c : cases) {
    const int status = in_child([&] {
      if (!allow_descriptors(c.spare)) return 2;
      std::vector<std::string> files;
      std::vector<WalkProblem> problems;
      walk_native(t.root(), files, &problems);
      if (files.size() != c.files) return 3;
      if (!c.root_problem) return problems.empty() ? 0 : 4;
      return problems.size() == 1 && same_problem(problems[0], 0, t.root(), EMFILE) ? 0 : 5;
    });
    EXPECT_EQ(status, 0) << c.spare << " spare descriptors";
  }
}

// Links below the root, left alone and followed.
struct LinkTree {
  TempTree t;
  fs::path root = t / "real";
  LinkTree() {
    t.write("real/f", "x");
    t.write("elsewhere/g", "x");
    fs::create_symlink(t / "elsewhere", root / "dirlink");
    fs::create_symlink(t / "elsewhere", root / "dirlink2");  // the same folder again
    fs::create_symlink(t / "real", t / "elsewhere/up");      // back to the top, through the other folder
    fs::create_symlink(t / "elsewhere/g", root / "filelink");
    fs::create_symlink(root, root / "loop");
    fs::create_symlink(t / "nowhere", root / "dangling");
    fs::create_symlink("filelink", root / "chained");  // a link to a link to a file
    EXPECT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root / "fifo", root / "fifolink");
    fs::create_symlink("/dev/null", root / "devlink");
  }
  std::vector<std::string> walk(WalkLinks& links, std::vector<WalkProblem>* problems = nullptr) {
    std::vector<std::string> files;
    walk_native(root, files, problems, &links);
    std::vector<fs::path> paths(files.begin(), files.end());
    return sorted(relative_names(root, paths));
  }
};

TEST(WalkLinks, LeftAloneTheyAreCountedButNotListed) {
  LinkTree tree;
  WalkLinks links;
  EXPECT_EQ(tree.walk(links), std::vector<std::string>{"f"});
  EXPECT_EQ(links.not_followed, 8u);  // every link of real/, the FIFO not
}

TEST(WalkLinks, FollowedToFilesAndFoldersEachFolderOnceNothingElseOpened) {
  LinkTree tree;
  WalkLinks links;
  links.follow = true;
  std::vector<WalkProblem> problems;
  const std::vector<std::string> files = tree.walk(links, &problems);
  // elsewhere/ is walked once, through whichever of its two links comes
  // first; its link back up and real/loop lead to the root, walked already.
  ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files[0] == "chained" && files[3] == "filelink") << ::testing::PrintToString(files);
  EXPECT_TRUE(files[1] == "dirlink/g" || files[1] == "dirlink2/g") << files[1];
  EXPECT_EQ(files[2], "f");
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(links.not_followed, 0u);
}

// A followed link is matched as what it leads to: a link to a folder as a
// folder (so a pattern for folders leaves it out, counted as a folder).
TEST(WalkLinks, FollowedLinksAreExcludedAsWhatTheyLeadTo) {
  LinkTree tree;
  WalkLinks links;
  links.follow = true;
  WalkExclusion ex;
  std::vector<std::pair<std::string, bool>> asked;
  ex.excluded = [&](std::string_view relative, bool is_folder) {
    asked.emplace_back(std::string(relative), is_folder);
    return is_folder && relative.starts_with("dirlink");
  };
  std::vector<fs::path> files;
  auto sink = [&](const fs::path::string_type& folder, const fs::path::string_type& name) {
    files.emplace_back(join_native(folder, name));
  };
  walk_native(tree.root, sink, nullptr, 0, &links, &ex);
  EXPECT_EQ(sorted(relative_names(tree.root, files)), (std::vector<std::string>{"chained", "f", "filelink"}));
  EXPECT_EQ(ex.folders, 2u);
  EXPECT_EQ(ex.files, 0u);
  std::sort(asked.begin(), asked.end());
  const std::vector<std::pair<std::string, bool>> want = {{"chained", false},  {"dangling", false}, {"devlink", false},
                                                          {"dirlink", true},   {"dirlink2", true},  {"f", false},
                                                          {"fifolink", false}, {"filelink", false}, {"loop", true}};
  EXPECT_EQ(asked, want);
}

// Followed links that lead nowhere are never dropped in silence: a target
// that does not exist is counted as dangling; one that cannot be looked up is
// handed on, so that reading it says why.
TEST(WalkLinks, FollowedLinksThatLeadNowhereAreAccountedFor) {
  TempTree t;
  t.write("real/f", "x");
  const fs::path root = t / "real";
  fs::create_symlink(t / "nowhere", root / "dangling");
  fs::create_symlink(root / "f/below", root / "below-a-file");  // ENOTDIR
  fs::create_symlink("self", root / "self");                    // ELOOP
  fs::create_symlink("b", root / "a");                          // a loop of two
  fs::create_symlink("a", root / "b");
  WalkLinks links;
  links.follow = true;
  std::vector<std::string> files;
  std::vector<WalkProblem> problems;
  walk_native(root, files, &problems, &links);
  std::vector<fs::path> paths(files.begin(), files.end());
  EXPECT_EQ(sorted(relative_names(root, paths)), (std::vector<std::string>{"a", "b", "f", "self"}));
  EXPECT_EQ(links.dangling, 2u);
  EXPECT_TRUE(problems.empty());
}

TEST(WalkLinks, FollowedThroughADeepTreeWithFewDescriptors) {
  TempTree t;
  t.mkdir("chain");
  make_deep_chain(t / "chain", 150, 10);  // f10 ... f150 and the three s*/g files at level 100
  t.mkdir("tree/a/b");
  fs::create_symlink(t / "chain", t / "tree/a/b/into");
  // Folders the walk lets go of are opened again by name from the root, through the link.
  const int status = in_child([&] {
    if (!allow_descriptors(6)) return 2;
    std::vector<std::string> files;
    std::vector<WalkProblem> problems;
    WalkLinks links;
    links.follow = true;
    walk_native(t / "tree", files, &problems, &links);
    return files.size() == 18 && problems.empty() ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

#endif  // _WIN32

}  // namespace
}  // namespace brimvale
