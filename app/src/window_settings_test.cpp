/*
 * Tests the round trip of window settings through real files: what settings_from_json takes from a
 * page's argument, what save_settings_file writes and what loaded_settings_json gives back. The
 * fixture gives each test its own temporary folder named after the test, holding a subfolder
 * "here" that exists, so that folders can be reported as present or missing. Expected answers are
 * exact JSON strings, so key order and the compact form are checked along with the values.
 */
#include "window_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "brimvale/base/text.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test so tests never share a folder; the remove_all first clears
    // whatever an earlier run left there.
    dir_ = fs::temp_directory_path() /
           ("brimvale-settings-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "here");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static json::Value parsed(const std::string& text) {
    auto r = json::parse(text);
    EXPECT_TRUE(r.ok()) << text;
    // On a parse failure it records the failure and returns an empty Value, so the test goes on
    // instead of stopping here.
    return r.ok() ? std::move(r.value()) : json::Value{};
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The path as a JSON string literal: only backslashes are doubled, so Windows paths match how
  // the writer escapes them.
  std::string quoted(const fs::path& p) {
    std::string out = "\"";
    for (char c : path_display_text(p)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
  }

  fs::path dir_;
};

// What the page sends comes back on the next start, folders that are gone
// marked as missing, and nothing else: no password, no unknown key, no value
// of the wrong type.
TEST_F(Settings, KeepsFoldersHostsAndBoxesAndNothingElse) {
  // The "data" folder does not exist yet, so the save must create it.
  const fs::path file = dir_ / "data" / "window.json";
  // Besides two valid folders it sends 5 and "", an option with a bad key, one of the wrong type
  // and two unknown keys, all of which must be dropped.
  const std::string sent = R"({"settings": {"folders": [)" + quoted(dir_ / "here") + "," + quoted(dir_ / "gone") +
                           R"(, 5, ""], "hostnames": "a.example\nb.example:8443", "stores": false,
      "options": {"probe": true, "all_formats": false, "Bad-Key": true, "follow_links": "yes"},
      "pfx_passwords": ["secret"], "pfx_password": "secret"}})";
  auto settings = settings_from_json(parsed(sent));
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  ASSERT_TRUE(save_settings_file(file, settings.value()).ok());

  const std::string kept = read(file);
  EXPECT_EQ(kept.find("secret"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Bad-Key"), std::string::npos) << kept;
  // Written whole, and nothing left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator()), 1);

  // "keep" is absent because none was sent, options come sorted with all_formats before probe, and
  // "gone" is marked missing.
  const std::string want =
      R"({"folders":[{"missing":false,"path":)" + quoted(dir_ / "here") + R"(},{"missing":true,"path":)" +
      quoted(dir_ / "gone") +
      R"(}],"hostnames":"a.example\nb.example:8443","options":{"all_formats":false,"probe":true},"stores":false})";
  EXPECT_EQ(loaded_settings_json(file), want);

  // Saved again with fewer folders: the file is replaced.
  ASSERT_TRUE(save_settings_file(file, WindowSettings{}).ok());
  // A default WindowSettings: no folders, empty host names, stores true.
  EXPECT_EQ(loaded_settings_json(file), R"({"folders":[],"hostnames":"","options":{},"stores":true})");
}

TEST_F(Settings, NothingSavedOrUnreadableLoadsAsNull) {
  EXPECT_EQ(loaded_settings_json(dir_ / "none.json"), "null");
  // An empty file, a cut-off object, an array and a bare string must all read as null.
  for (const char* text : {"", "{", "[1,2]", "\"x\""}) {
    // The temporary stream is closed at the end of this statement, before the file is read.
    std::ofstream(dir_ / "bad.json", std::ios::binary) << text;
    EXPECT_EQ(loaded_settings_json(dir_ / "bad.json"), "null") << text;
  }
}

// "Keep the last N scans": a whole number up to what --keep takes comes back
// as saved; anything else, like 0, keeps every scan and is not written.
TEST_F(Settings, KeepsTheNumberOfScansToKeep) {
  const fs::path file = dir_ / "window.json";
  struct Case {
    const char* sent;
    const char* loaded;
  } cases[] = {
      {"30", R"("keep":30,)"},
      {"1", R"("keep":1,)"},
      {"100000", R"("keep":100000,)"},
      {"0", ""},
      {"100001", ""},
      {"-3", ""},
      {"2.5", ""},
      {"\"7\"", ""},
      {"null", ""},
  };
  // Every case saves over the same file, so each load also shows that the earlier one was
  // replaced; each invalid value leaves keep at 0, which is not written.
  for (const Case& c : cases) {
    auto settings = settings_from_json(parsed(std::string(R"({"settings": {"keep": )") + c.sent + "}}"));
    ASSERT_TRUE(settings.ok()) << c.sent;
    ASSERT_TRUE(save_settings_file(file, settings.value()).ok()) << c.sent;
    EXPECT_EQ(loaded_settings_json(file),
              std::string(R"({"folders":[],"hostnames":"",)") + c.loaded + R"("options":{},"stores":true})")
        << c.sent;
  }
}

TEST_F(Settings, RefusesAMissingSettingsObjectAndAnUnwritableFolder) {
  // No settings key, settings as an array and args that are not an object each fail with the same
  // message.
  for (const char* args : {"{}", R"({"settings": []})", "[]"}) {
    auto r = settings_from_json(parsed(args));
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error().message, "invalid args for command `save_settings`: missing the settings object");
  }
  // A regular file where the folder should be makes creating the folder fail; rfind at 0 checks
  // only how the message starts.
  std::ofstream(dir_ / "blocker") << "a file where a folder should be";
  Status s = save_settings_file(dir_ / "blocker" / "window.json", WindowSettings{});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message.rfind("could not save the window's settings to ", 0), 0u) << s.error().message;
}

}  // namespace
}  // namespace brimvale
