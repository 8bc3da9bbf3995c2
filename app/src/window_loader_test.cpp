// The window module's loader against stand-in modules
// (app/testing/fake_window_module.c): what it runs, what it refuses and how it
// says so. Runs on every platform (dlopen, and LoadLibraryExW under wine).

#include "window_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brimvale/base/text.h"
#include "brimvale/version.h"
#include "temp_tree.h"
#include "window_module.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// The strings are declared before argv, so they exist when argv takes their buffers; argv ends in
// null like a real one.
struct Args {
  std::string a0 = "brimvale", a1 = "--automation";
  char* argv[3] = {a0.data(), a1.data(), nullptr};
};

TEST(WindowLoader, RunsAModuleOfThisBuildWithTheArguments) {
  Args args;
  // argc 2 passes both the program name and "--automation".
  Result<int> probe = run_window_module(BRIMVALE_FAKE_WINDOW_GOOD, 2, args.argv);
  ASSERT_TRUE(probe.ok()) << probe.error().message;
  EXPECT_EQ(*probe, 42);  // the stand-in saw "--automation" as its only argument
  Result<int> plain = run_window_module(BRIMVALE_FAKE_WINDOW_GOOD, 1, args.argv);
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(*plain, 43);
}

TEST(WindowLoader, RefusesWhatIsNotAModuleOfThisBuild) {
  TempTree t;
  // Uses the real module's extension, so the file is passed to the system loader and refused there
  // instead of being skipped.
  const fs::path garbage = t / ("garbage" + fs::path(BRIMVALE_FAKE_WINDOW_GOOD).extension().string());
  t.write(garbage.filename().string(), "not a shared library at all\n");
  // Lies in a folder that is never created, so the load fails on a missing file.
  const fs::path absent = t / "absent" / "brimvale-window.so";
  const std::string abi = std::to_string(BRIMVALE_WINDOW_ABI);
  // The closing text every refused build ends with, naming this program's version and interface.
  const std::string ours = "; this program: version " BRIMVALE_VERSION ", window interface " + abi + ")";

  // The system's reason follows `prefix`; a refused build gets the whole text.
  struct Case {
    fs::path module;
    std::string prefix, exact;
  };
  const Case cases[] = {
      {absent, "cannot load the window module " + path_display_text(absent) + ": ", ""},
      {garbage, "cannot load the window module " + path_display_text(garbage) + ": ", ""},
      {BRIMVALE_FAKE_WINDOW_NO_ENTRY,
       path_display_text(BRIMVALE_FAKE_WINDOW_NO_ENTRY) + " is not a Brimvale window module: ", ""},
      {BRIMVALE_FAKE_WINDOW_OTHER_VERSION, "",
       "the window module " + path_display_text(BRIMVALE_FAKE_WINDOW_OTHER_VERSION) +
           " belongs to another build (version 0.0.1-old, window interface " + abi + ours},
      {BRIMVALE_FAKE_WINDOW_OTHER_ABI, "",
       "the window module " + path_display_text(BRIMVALE_FAKE_WINDOW_OTHER_ABI) +
           " belongs to another build (version " BRIMVALE_VERSION ", window interface " +
           std::to_string(BRIMVALE_WINDOW_ABI + 1000u) + ours},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_display_text(c.module));
    Args args;
    Result<int> r = run_window_module(c.module, 2, args.argv);
    ASSERT_FALSE(r.ok()) << "ran with status " << *r;
    const std::string& m = r.error().message;
    if (!c.exact.empty()) {
      EXPECT_EQ(m, c.exact);
    } else {
      EXPECT_TRUE(m.starts_with(c.prefix)) << m;
      // Checks that text follows the prefix, which the reason stripping in the loader preserves.
      EXPECT_GT(m.size(), c.prefix.size()) << "no reason given: " << m;
    }
  }
}

}  // namespace
}  // namespace brimvale
