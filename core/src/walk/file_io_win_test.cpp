// Windows-only behaviour of the whole-file reads: share modes, devices and the
// system's error texts.
#ifdef _WIN32

#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>

#include <string>

#include "brimvale/base/os_error.h"
#include "brimvale/walk/file_io.h"
#include "temp_tree.h"

namespace brimvale {
namespace {

using testing::TempTree;

class OpenHandle {
 public:
  OpenHandle(const std::filesystem::path& p, DWORD access, DWORD share)
      : h_(CreateFileW(p.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OpenHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

TEST(FileIoWin, ReadsFilesThatAnotherProgramIsWriting) {
  TempTree t;
  const auto p = t.write("busy.pem", std::string("0123456789"));
  OpenHandle writer(p, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(writer.ok());
  auto data = read_file_limited(p, 100);
  ASSERT_TRUE(data.ok()) << data.error().message;
  EXPECT_EQ(data->size(), 10u);
}

TEST(FileIoWin, LockedFileGivesTheSharingViolationText) {
  TempTree t;
  const auto p = t.write("locked.pem", std::string(1234, 'x'));
  OpenHandle owner(p, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(owner.ok());
  auto data = read_file_limited(p, 10);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message, os_error_message(ERROR_SHARING_VIOLATION));
}

TEST(FileIoWin, MissingFileAndFolderGiveTheSystemTexts) {
  TempTree t;
  EXPECT_EQ(brimvale::file_size(t / "gone.pem").error().message, os_error_message(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(read_file_limited(t / "gone.pem", 10).error().message, os_error_message(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(read_file_limited(t / "no-dir" / "x.pem", 10).error().message, os_error_message(ERROR_PATH_NOT_FOUND));
}

TEST(FileIoWin, DevicesAreRefusedWithoutReading) {
  // Only disk files are read: NUL opens but is no file, and the console input
  // (when there is a console to open) would wait for a key press.
  auto nul = read_file_limited(L"NUL", 10);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message, "not a regular file");
  EXPECT_FALSE(read_file_limited(L"CONIN$", 10).ok());
}

}  // namespace
}  // namespace brimvale

#endif  // _WIN32
