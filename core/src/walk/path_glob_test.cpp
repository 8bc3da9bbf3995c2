/*
 * Tests PathGlob compilation and matching and glob_path_text, using a fixed current folder and
 * root for each platform so that the relative-pattern cases give the same results on Windows and
 * POSIX.
 */
#include "brimvale/walk/path_glob.h"

#include <gtest/gtest.h>

#include <string>

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// The current folder of the patterns "./..." and "../...", and its root.
#ifdef _WIN32
const fs::path kHere = "C:\\work\\here";
// Paths of relative-pattern cases are written from "/" and rebased onto this root, so on Windows
// "/work/here/backup" becomes "C:/work/here/backup".
const std::string kRoot = "C:/";
#else
const fs::path kHere = "/work/here";
const std::string kRoot = "/";
#endif

// Every pattern here is expected to compile. A failed compile records a test failure and counts as
// no match.
bool glob(std::string_view pattern, std::string_view path, bool is_folder = false, bool ignore_case = false) {
  auto g = PathGlob::compile(pattern, kHere, ignore_case);
  EXPECT_TRUE(g.ok()) << pattern << ": " << g.error().message;
  return g.ok() && g->matches(path, is_folder);
}

TEST(PathGlob, MatchesWholeComponents) {
  struct Case {
    const char* pattern;
    const char* path;
    bool folder, want;
  } cases[] = {
      // Anywhere: the last components of the path.
      {"*.bak", "/srv/tls/site.pem.bak", false, true},
      {"*.bak", "/srv/tls.bak/site.pem", false, false},  // a folder's name, not this file's
      {"*.bak", "/srv/tls.bak", true, true},
      {"pki/expired", "/etc/kubernetes/pki/expired", true, true},
      {"pki/expired", "/etc/kubernetes/pki/expired-2024", true, false},
      {"pki/expired", "/etc/kubernetes/xpki/expired", true, false},
      {"expired", "/expired", true, true},
      {"backup*", "/srv/backup-2024", true, true},
      {"backup*", "/srv/backup", true, true},  // * may match nothing
      {"backup*", "/srv/old-backup", true, false},
      {"*", "/srv/x", false, true},
      {"*.pem", "/srv/.hidden.pem", false, true},  // a leading dot is not special
      // ? is one character (one code point), never a separator.
      {"cert?.pem", "/a/cert1.pem", false, true},
      {"cert?.pem", "/a/cert10.pem", false, false},
      {"k?se.pem", "/a/k\xC3\xA4se.pem", false, true},
      {"a?b", "/x/a/b", false, false},
      // * stays within a component; ** crosses them.
      {"/srv/*/old", "/srv/a/old", true, true},
      {"/srv/*/old", "/srv/a/b/old", true, false},
      {"/srv/**/old", "/srv/old", true, true},
      {"/srv/**/old", "/srv/a/b/old", true, true},
      {"/srv/**", "/srv/a/b.pem", false, true},
      {"/srv/**", "/srv", true, true},
      {"/srv/**/*.key.pem", "/srv/a/b/site.key.pem", false, true},
      {"/srv/**/a/**/b", "/srv/a/x/a/y/b", true, true},
      {"/srv/**/a/**/b", "/srv/a/x/c/y/bb", true, false},
      {"/srv/a**b", "/srv/axyb", false, true},
      {"/srv/a*b*c", "/srv/abbbc", false, true},
      {"/srv/a*b*c", "/srv/abbbcd", false, false},
      // From the root: the whole path.
      {"/srv", "/srv", true, true},
      {"/srv", "/data/srv", true, false},
      {"/srv/tls", "/srv/tls/x.pem", false, false},
      {"//srv///tls/./", "/srv/tls", true, true},
      // A trailing / is for folders only.
      {"old/", "/srv/old", true, true},
      {"old/", "/srv/old", false, false},
      // Relative to the current folder.
      {"./backup", "/work/here/backup", true, true},
      {"./backup", "/work/here/x/backup", true, false},
      {"../here/backup", "/work/here/backup", true, true},
      {"./a/../b", "/work/here/b", true, true},
      {"../../../../..", "/", true, true},  // never above the root
      {"../../../../..", "/work", true, false},
      {".", "/work/here", true, true},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    // Only cases whose pattern starts with "." are rebased: drop the leading "/" and prepend
    // kRoot.
    if (std::string_view(c.pattern).starts_with(".")) path = kRoot + path.substr(1);
    EXPECT_EQ(glob(c.pattern, path, c.folder), c.want) << c.pattern << " ~ " << path;
  }
}

TEST(PathGlob, CaseAndMistakes) {
  EXPECT_FALSE(glob("*.PEM", "/a/b.pem"));
  EXPECT_TRUE(glob("*.PEM", "/a/B.pem", false, true));
  EXPECT_TRUE(glob("/SRV/Old", "/srv/OLD", true, true));
  // Empty and slash-only patterns fail with the same message, whatever the current folder.
  for (const char* empty : {"", "/", "//"}) {
    auto g = PathGlob::compile(empty, "/", false);
    ASSERT_FALSE(g.ok()) << empty;
    EXPECT_EQ(g.error().message, "empty pattern");
  }
}

TEST(PathGlob, PathTextIsAbsoluteAndNormal) {
  const fs::path here = fs::current_path();
  // A relative path is resolved against the working directory. Its "." and ".." are removed by
  // name, and so is its trailing slash.
  EXPECT_EQ(glob_path_text("x/./y/../z/"), glob_path_text(here / "x" / "z"));
  const std::string t = glob_path_text(here / "a");
  EXPECT_FALSE(t.ends_with("/")) << t;
  EXPECT_EQ(t.find('\\'), std::string::npos) << t;
#ifdef _WIN32
  EXPECT_EQ(glob_path_text("C:\\Certs\\..\\Keys\\"), "C:/Keys");
  EXPECT_EQ(glob_path_text("C:\\"), "C:/");
  // The drive letter and the names are folded together, so "c:" matches "C:" when case is ignored.
  EXPECT_TRUE(glob("c:\\keys\\*", "C:/Keys/a.pem", false, true));
  // Backslashes in the pattern separate on Windows, and "**" matches the path wherever the "old"
  // folder lies.
  EXPECT_TRUE(glob("**\\old", "C:/Keys/old", true));
#else
  EXPECT_EQ(glob_path_text("/srv//tls/../old/"), "/srv/old");
  EXPECT_EQ(glob_path_text("/"), "/");
  // A backslash is an ordinary character of a name.
  EXPECT_TRUE(glob("a\\b", "/x/a\\b"));
#endif
}

}  // namespace
}  // namespace brimvale
