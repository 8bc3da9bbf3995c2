#include "request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_tree.h"

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Lines = std::vector<std::string>;

TEST(SplitHostnames, Table) {
  struct Case {
    const char* text;
    Lines want;
  } cases[] = {
      {"a\r\n\n  #word\n b \n", {"a", "b"}},
      {"", {}},
      {"\n \n# only a comment\r\n\t#x", {}},
      {"last-without-lf", {"last-without-lf"}},
      {"Dup.Example\ndup.example\nDup.Example\n", {"Dup.Example", "dup.example", "Dup.Example"}},
      {"a#b\n#\n", {"a#b"}},
      {"in\rside\n", {"in\rside"}},
      // Unicode white space: NBSP, ideographic space, U+2028, NEL.
      {"\xC2\xA0host.example\xE3\x80\x80\n\xE2\x80\xA8\n\xC2\x85#x", {"host.example"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_hostnames(c.text), c.want) << c.text;
}

TEST(CheckScanPaths, NamesTheFirstMissingEntry) {
  TempTree t;
  const fs::path file = t.write("file.pem", "x");
  EXPECT_TRUE(check_scan_paths({t.root(), file}, false).ok());
  EXPECT_TRUE(check_scan_paths({}, true).ok());

  Status s = check_scan_paths({t.root(), t / "missing1", t / "missing2"}, true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "path does not exist: " + (t / "missing1").string());

  s = check_scan_paths({fs::path()}, true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "path does not exist: ");

  s = check_scan_paths({}, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "add at least one folder, or include the Windows certificate stores");
  // A bad path is reported before the empty-request check.
  EXPECT_EQ(check_scan_paths({t / "nope"}, false).error().message, "path does not exist: " + (t / "nope").string());
}

#ifndef _WIN32

TEST(CheckScanPaths, FollowsLinks) {
  TempTree t;
  fs::create_symlink(t / "absent", t / "dangling");
  fs::create_symlink(t.root(), t / "good");
  EXPECT_FALSE(check_scan_paths({t / "dangling"}, false).ok());
  EXPECT_TRUE(check_scan_paths({t / "good"}, false).ok());
}

class EnvGuard {
 public:
  EnvGuard() {
    for (const char* n : {"XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(n);
      saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  ~EnvGuard() {
    for (const auto& [n, v] : saved_) {
      if (v) {
        setenv(n, v->c_str(), 1);
      } else {
        unsetenv(n);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(UserDataDir, XdgDataHomeThenHome) {
  EnvGuard guard;
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(user_data_dir().value(), fs::path("/data/xdg/Tarnholt/Brimvale"));
  for (const char* ignored : {"", "relative/dir"}) {
    setenv("XDG_DATA_HOME", ignored, 1);
    EXPECT_EQ(user_data_dir().value(), fs::path("/home/someone/.local/share/Tarnholt/Brimvale")) << ignored;
  }
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(user_data_dir().value(), fs::path("/home/someone/.local/share/Tarnholt/Brimvale"));
  unsetenv("HOME");
  ASSERT_FALSE(user_data_dir().ok());
  EXPECT_EQ(user_data_dir().error().message, "could not determine the user data directory");
}

TEST(ScanOutputFolder, NamedAfterTheClockOrCurrentFolder) {
  EnvGuard guard;
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path folder = scan_output_folder();
  EXPECT_EQ(folder.parent_path(), fs::path("/data/xdg/Tarnholt/Brimvale/scans"));
  const std::string name = folder.filename().string();
  ASSERT_EQ(name.rfind("scan-", 0), 0u) << name;
  EXPECT_GE(std::stoll(name.substr(5)), before);
  EXPECT_EQ(name.find_first_not_of("0123456789", 5), std::string::npos);

  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(scan_output_folder(), fs::path("."));
}

#endif  // _WIN32

}  // namespace
}  // namespace brimvale
