/*
 * Tests the request helpers against temporary trees: the host-name table, path checks for missing,
 * empty and linked entries, the data-folder rules, and output-folder naming. On POSIX, EnvGuard
 * saves XDG_DATA_HOME and HOME and puts them back when it goes out of scope, so tests that set or
 * unset them leave the environment as they found it.
 */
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

// What a request with nothing to scan is told: the stores by their name on
// this platform.
#ifdef _WIN32
constexpr char kNothingToScan[] = "add at least one folder, or include the Windows certificate stores";
#else
// Must match the text check_scan_paths builds from system_stores_name outside Windows.
constexpr char kNothingToScan[] = "add at least one folder, or include the system certificate stores";
#endif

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
  // The failing text is streamed so that a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(split_hostnames(c.text), c.want) << c.text;
}

TEST(CheckScanPaths, NamesTheFirstMissingEntry) {
  TempTree t;
  const fs::path file = t.write("file.pem", "x");
  EXPECT_TRUE(check_scan_paths({t.root(), file}, false).ok());
  EXPECT_TRUE(check_scan_paths({}, true).ok());

  // Both later entries are missing, but only the first is named.
  Status s = check_scan_paths({t.root(), t / "missing1", t / "missing2"}, true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "path does not exist: " + (t / "missing1").string());

  s = check_scan_paths({fs::path()}, true);
  ASSERT_FALSE(s.ok());
  // An empty path has empty display text, so the message ends after the colon.
  EXPECT_EQ(s.error().message, "path does not exist: ");

  s = check_scan_paths({}, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, kNothingToScan);
  // A bad path is reported before the empty-request check.
  EXPECT_EQ(check_scan_paths({t / "nope"}, false).error().message, "path does not exist: " + (t / "nope").string());
}

#ifndef _WIN32

TEST(CheckScanPaths, FollowsLinks) {
  TempTree t;
  fs::create_symlink(t / "absent", t / "dangling");
  fs::create_symlink(t.root(), t / "good");
  // status follows the link to an absent target, so a dangling link counts as missing.
  EXPECT_FALSE(check_scan_paths({t / "dangling"}, false).ok());
  EXPECT_TRUE(check_scan_paths({t / "good"}, false).ok());
}

class EnvGuard {
 public:
  EnvGuard() {
    for (const char* n : {"XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(n);
      // An unset variable is saved as nullopt, so the destructor unsets it rather than setting it
      // to an empty value.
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
  // An empty or relative XDG_DATA_HOME is ignored in favour of HOME/.local/share.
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

TEST(ScanOutputFolder, NamedAfterTheClockMadeFreshOrCurrentFolder) {
  EnvGuard guard;
  TempTree t;
  setenv("XDG_DATA_HOME", t.root().c_str(), 1);
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const Result<fs::path> first = scan_output_folder();
  const Result<fs::path> second = scan_output_folder();  // most likely in the same second
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->parent_path(), t / "Tarnholt/Brimvale/scans");
  const std::string name = first->filename().string();
  ASSERT_EQ(name.rfind("scan-", 0), 0u) << name;
  // The number in the name is the clock read by the call, so it is never below the time read
  // before it.
  EXPECT_GE(std::stoll(name.substr(5)), before);
  EXPECT_EQ(name.find_first_not_of("0123456789", 5), std::string::npos);
  // Each call has a folder of its own, made for it.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::is_directory(*first));
  EXPECT_TRUE(fs::is_directory(*second));

  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither variable set, the data folder is unknown and "." comes back.
  EXPECT_EQ(scan_output_folder().value(), fs::path("."));
}

#endif  // _WIN32

TEST(ScanOutputFolder, TakenNamesGetTheNextNumber) {
  TempTree t;
  const fs::path scans = t / "data/scans";
  t.mkdir("data/scans/scan-100");        // an earlier scan in the same second
  t.write("data/scans/scan-100-3", "");  // any entry takes the name
  std::vector<std::string> made;
  // Traced: scan-100 is taken, so the first call makes -2; -3 is a file and counts as taken, so
  // the next calls make -4 and -5.
  for (int i = 0; i < 3; ++i) made.push_back(create_scan_folder(scans, 100).value().filename().string());
  EXPECT_EQ(made, (std::vector<std::string>{"scan-100-2", "scan-100-4", "scan-100-5"}));
  EXPECT_EQ(create_scan_folder(scans, 101).value(), scans / "scan-101");

  fs::path failed;
  const fs::path blocker = t.write("blocker", "a file, not a folder");
  // blocker is a file, so its scans subfolder cannot be created; failed names that parent folder
  // rather than a scan folder.
  Result<fs::path> r = create_scan_folder(blocker / "scans", 100, &failed);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find(" (os error "), std::string::npos);
  EXPECT_EQ(failed, blocker / "scans");
}

}  // namespace
}  // namespace brimvale
