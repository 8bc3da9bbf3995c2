/*
 * Checks the file reads on real files in a temporary tree. read_file_limited and read_file_into
 * keep at most limit + 1 bytes, even in a reused larger buffer. read_regular_file judges size
 * before reading and finds each file through its folder. Missing files, FIFOs and directories fail
 * with system or fixed text, and off Windows links are followed and unreadable files are still
 * judged by size.
 */
#include "brimvale/walk/file_io.h"

#include <gtest/gtest.h>

#include <string>

#include "brimvale/base/os_error.h"
#include "temp_tree.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// At limit 10 the 16-byte file gives 11 bytes: the read room is capped at limit + 1, so one read
// fills it and the loop stops; the empty file's only read returns 0.
TEST(FileIo, ReadsWholeFilesButNeverMoreThanOneBytePastTheLimit) {
  TempTree t;
  struct Case {
    std::string content;
    std::uint64_t limit;
    std::string expected;
  } cases[] = {
      {"", 10, ""},
      {"0123456789", 10, "0123456789"},
      {"0123456789A", 10, "0123456789A"},  // limit + 1: the caller sees it grew
      {"0123456789ABCDEF", 10, "0123456789A"},
      {std::string(100000, 'x'), 200000, std::string(100000, 'x')},
  };
  for (const auto& c : cases) {
    const fs::path p = t.write("f", c.content);
    auto got = read_file_limited(p, c.limit);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(text_of(*got), c.expected) << c.content.size() << " bytes, limit " << c.limit;
  }
  // The same cases again through one reused buffer, largest first: what is
  // left in the buffer from an earlier file must never count as content, and
  // a buffer already larger than the limit must not let a read go past it.
  std::vector<std::uint8_t> buf;
  // Largest first leaves a 100001-byte buffer for the small cases; their read then ends at
  // min(buffer size, 11), and only the returned count marks content.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    const fs::path p = t.write("g", it->content);
    auto n = read_file_into(p, it->limit, buf);
    ASSERT_TRUE(n.ok()) << n.error().message;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)), it->expected)
        << it->content.size() << " bytes, limit " << it->limit << ", reused buffer";
  }
}

TEST(FileIo, MissingFileGivesTheSystemText) {
  TempTree t;
  auto size = brimvale::file_size(t / "gone.pem");
  auto data = read_file_limited(t / "gone.pem", 10);
  ASSERT_FALSE(size.ok());
  ASSERT_FALSE(data.ok());
#ifndef _WIN32
  EXPECT_EQ(size.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(data.error().message, "No such file or directory (os error 2)");
#endif
}

// Folds a read_regular_file result into one string: the error text, the over-limit note with its
// count, or the content.
std::string scan_read(const fs::path& p, std::uint64_t limit, std::vector<std::uint8_t>& buf) {
  auto r = read_regular_file(p.native(), limit, buf);
  if (!r.ok()) return "error: " + r.error().message;
  if (r->over_limit) return "over the limit, " + std::to_string(r->bytes) + " bytes";
  return std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r->bytes));
}

TEST(FileIo, ScanReadJudgesBySizeAndReadsEachFileOfItsOwnFolder) {
  TempTree t;
  std::vector<std::uint8_t> buf;
  const struct {
    std::string content;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"0123456789", "0123456789"},  // exactly the limit: read
      {"0123456789A", "over the limit, 0 bytes"},
      {std::string(5000, 'x'), "over the limit, 0 bytes"},
  };
  // Unlike read_file_limited, the 11-byte file comes back with 0 bytes: its fstat size already
  // exceeds 10, so no read happens.
  for (const auto& c : cases) {
    EXPECT_EQ(scan_read(t.write("f", c.content), 10, buf), c.expected) << c.content.size() << " bytes";
  }
  // Files of one name in several folders, in turn: each from its own folder.
  const fs::path a = t.write("a/same", "in a");
  const fs::path b = t.write("b/same", "in b");
  const fs::path deeper = t.write("a/a/same", "in a/a");
  // Each step changes folder, so the thread's kept folder is dropped and reopened every time; a/a
  // shares the prefix a but differs in length.
  for (const fs::path& p : {a, b, a, deeper, a}) {
    EXPECT_EQ(scan_read(p, 10, buf), text_of(read_file_limited(p, 10).value())) << p;
  }
#ifndef _WIN32
  // A missing name in an openable folder reports fstatat's error after openat fails; a missing
  // folder falls back to opening the whole path.
  EXPECT_EQ(scan_read(t / "a/gone", 10, buf), "error: No such file or directory (os error 2)");
  EXPECT_EQ(scan_read(t / "none/gone", 10, buf), "error: No such file or directory (os error 2)");
#endif
  // Closes this thread's kept folder descriptor so nothing of the temporary tree stays open.
  forget_open_folder();
}

#ifndef _WIN32
TEST(OsError, SystemTextThenNumber) {
  EXPECT_EQ(os_error_message(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_message(2), "No such file or directory (os error 2)");
}

// stat follows the link: the target's size, then ENOENT once the target is gone.
TEST(FileIo, SizeFollowsLinks) {
  TempTree t;
  const fs::path target = t.write("target", std::string(1234, 'x'));
  fs::create_symlink(target, t / "link");
  auto size = brimvale::file_size(t / "link");
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 1234u);
  fs::remove(target);
  EXPECT_EQ(brimvale::file_size(t / "link").error().message, "No such file or directory (os error 2)");
}

// O_NONBLOCK on open and the fstat check refuse the FIFO before any read could block.
TEST(FileIo, RefusesWhatIsNoRegularFileWithoutBlocking) {
  TempTree t;
  // Nobody ever writes to this FIFO: a blocking open or read would hang here.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  auto fifo = read_file_limited(t / "pipe", 10);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message, "not a regular file");

  auto dir = read_file_limited(t.mkdir("dir"), 10);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "Is a directory (os error 21)");

  std::vector<std::uint8_t> buf;
  EXPECT_EQ(scan_read(t / "pipe", 10, buf), "error: not a regular file");
  EXPECT_EQ(scan_read(t / "dir", 10, buf), "error: Is a directory (os error 21)");
  forget_open_folder();
}

TEST(FileIo, ScanReadFollowsLinksAndJudgesUnreadableFilesBySize) {
  TempTree t;
  const fs::path target = t.write("target", "linked");
  fs::create_symlink(target, t / "link");
  const fs::path big = t.write("closed/big", std::string(11, 'x'));
  const fs::path small = t.write("closed/small", "0123456789");
  fs::permissions(big, fs::perms::none);
  fs::permissions(small, fs::perms::none);
  // With mode 0 the open fails; the 11-byte file is still judged over the limit from its fstatat
  // size, while the 10-byte one gets the open's permission error.
  const int status = testing::as_unprivileged_user([&] {
    std::vector<std::uint8_t> buf;
    const bool ok = scan_read(t / "link", 10, buf) == "linked" &&
                    scan_read(big, 10, buf) == "over the limit, 0 bytes" &&
                    scan_read(small, 10, buf) == "error: Permission denied (os error 13)";
    return ok ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}
#endif

}  // namespace
}  // namespace brimvale
