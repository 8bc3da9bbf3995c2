// Every test of this program gets a data folder of its own: a test that runs
// a scan (in this process or as a child) keeps its scans and its scan cache
// there, never in the data folder of the user running the tests. (Windows
// keeps no scan cache, and its data folder is not named by the environment.)
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "request.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

fs::path test_data_folder() { return fs::temp_directory_path() / ("brimvale-test-data-" + std::to_string(::getpid())); }

class OwnDataFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    fs::create_directories(test_data_folder(), ec);
    ::setenv("XDG_DATA_HOME", test_data_folder().c_str(), 1);
  }
  // Jobs a test left running may still write there: what cannot be removed
  // is left to the temporary folder's own cleaning.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(test_data_folder(), ec);
  }
};

[[maybe_unused]] ::testing::Environment* const kOwnDataFolder = ::testing::AddGlobalTestEnvironment(new OwnDataFolder);

TEST(TestProcess, DataFolderIsTheTestsOwn) {
  Result<fs::path> dir = user_data_dir();
  ASSERT_TRUE(dir.ok());
  const fs::path own = test_data_folder();
  EXPECT_EQ(dir.value().native().compare(0, own.native().size(), own.native()), 0) << dir.value();
}

}  // namespace
}  // namespace brimvale

#endif
