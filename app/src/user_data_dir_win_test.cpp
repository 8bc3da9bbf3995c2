#ifdef _WIN32

#include <gtest/gtest.h>

#include <filesystem>

#include "request.h"

namespace brimvale {
namespace {

TEST(UserDataDirWin, RoamingAppDataThenTarnholtBrimvale) {
  auto dir = user_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), L"Brimvale");
  EXPECT_EQ(dir->parent_path().filename(), L"Tarnholt");
  // The known folder itself exists; nothing below it is created by the query.
  EXPECT_TRUE(std::filesystem::is_directory(dir->parent_path().parent_path()));
  const auto out = scan_output_folder();
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->parent_path(), *dir / L"scans");
  EXPECT_EQ(out->filename().wstring().rfind(L"scan-", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(*out));  // made for this scan, and by it alone
  std::filesystem::remove(*out);
}

}  // namespace
}  // namespace brimvale

#endif  // _WIN32
