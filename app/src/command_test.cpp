#include "command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brimvale/base/json_writer.h"
#include "scan_options.h"

namespace brimvale {
namespace {

// What a request with nothing to scan is told: the stores by their name on
// this platform.
#ifdef _WIN32
constexpr char kNothingToScan[] = "add at least one folder, or include the Windows certificate stores";
#else
constexpr char kNothingToScan[] = "add at least one folder, or include the system certificate stores";
#endif

namespace fs = std::filesystem;

json::Value parsed(const std::string& text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r.value()) : json::Value{};
}

class NullSink : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// Counts the jobs that sent their last event (scan-done or scan-error), so
// that a test that starts several can see each one through before it ends
// rather than leave the process to exit under a running job.
class EndSink : public EventSink {
 public:
  void emit(std::string_view event, std::string) override {
    if (event == "scan-progress") return;
    std::lock_guard<std::mutex> lock(state_->mu);
    ++state_->ended;
    state_->cv.notify_all();
  }
  void wait_for(std::size_t jobs) {
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->ended >= jobs; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t ended = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Steps that record the request and finish at once without touching the disk.
// The jobs' threads are never joined: each keeps the recorder's state alive
// until it is done with it, so a test may end while the last job is still
// unlocking the mutex.
struct Recorder {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ScanRequest> requests;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::mutex& mu = state->mu;
  std::condition_variable& cv = state->cv;
  std::vector<ScanRequest>& requests = state->requests;

  ScanJobSteps steps() {
    ScanJobSteps s;
    s.scan = [st = state](const ScanRequest& r, const ProgressFn&) {
      std::lock_guard<std::mutex> lock(st->mu);
      st->requests.push_back(r);
      st->cv.notify_all();
      return ScanResult{};
    };
    // The job ends right after the scan: nothing of it runs on (comparing
    // with earlier scans, writing) while the test process exits.
    s.output_folder = []() -> Result<fs::path> { return Error{"no output folder in this test", {}}; };
    s.write = [](const fs::path&, const ScanResult&, const std::string*) -> Result<ReportPaths> {
      return Error{"not written", {}};
    };
    return s;
  }

  ScanRequest wait_one() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return !requests.empty(); });
    return requests.front();
  }
};

class StartScan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brimvale-command-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "certs");
    std::ofstream(dir_ / "one.pem") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The folder path as a JSON string literal.
  std::string quoted(const fs::path& p) {
    std::string out;
    append_json_string(out, reinterpret_cast<const char*>(p.generic_u8string().c_str()));
    return out;
  }

  fs::path dir_;
};

TEST_F(StartScan, RefusesUnreadableArgumentsWithTheReadersMessage) {
  const std::string prefix = "invalid args `input` for command `start_scan`: ";
  struct Case {
    const char* args;
    const char* reason;
  } cases[] = {
      {R"({})", "command start_scan missing required key input"},
      {R"({"Input":{}})", "command start_scan missing required key input"},
      {R"(null)", "command start_scan missing required key input"},
      {R"({"input":null})", "invalid type: null, expected struct ScanIn"},
      {R"({"input":"abc"})", "invalid type: string \"abc\", expected struct ScanIn"},
      {R"({"input":5})", "invalid type: integer `5`, expected struct ScanIn"},
      {R"({"input":{}})", "missing field `paths`"},
      {R"({"input":{"paths":[],"stores":true,"pfx_passwords":[]}})", "missing field `hostnames`"},
      {R"({"input":{"hostnames":"","pfx_passwords":[],"paths":[]}})", "missing field `stores`"},
      {R"({"input":{"paths":[],"paths":[],"stores":true,"pfx_passwords":[],"hostnames":""}})",
       "duplicate field `paths`"},
      // Members are read in document order: the first problem met is the one reported.
      {R"({"input":{"paths":[],"stores":1.5,"stores":true}})",
       "invalid type: floating point `1.5`, expected a boolean"},
      {R"({"input":{"stores":true,"stores":1}})", "duplicate field `stores`"},
      {R"({"input":{"paths":{},"stores":true,"pfx_passwords":[],"hostnames":""}})",
       "invalid type: map, expected a sequence"},
      {R"({"input":{"paths":[5],"stores":true,"pfx_passwords":[],"hostnames":""}})",
       "invalid type: integer `5`, expected path string"},
      {R"({"input":{"paths":[],"stores":"yes","pfx_passwords":[],"hostnames":""}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"input":{"paths":[],"stores":true,"pfx_passwords":"pw","hostnames":""}})",
       "invalid type: string \"pw\", expected a sequence"},
      {R"({"input":{"paths":[],"stores":true,"pfx_passwords":[null],"hostnames":""}})",
       "invalid type: null, expected a string"},
      {R"({"input":{"paths":[],"stores":true,"pfx_passwords":[],"hostnames":["a"]}})",
       "invalid type: sequence, expected a string"},
      {R"({"input":{"paths":[],"stores":true,"pfx_passwords":[],"hostnames":false}})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"input":[[],true]})", "invalid length 2, expected struct ScanIn with 4 elements"},
      {R"({"input":[]})", "invalid length 0, expected struct ScanIn with 4 elements"},
      {R"({"input":[[],true,[],"",0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"input":[[],true,[],5,0]})", "invalid type: integer `5`, expected a string"},
      // The optional `probe`: a boolean, given once.
      {R"({"input":{"paths":[],"stores":true,"pfx_passwords":[],"hostnames":"","probe":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"input":{"probe":false,"paths":[],"stores":true,"pfx_passwords":[],"hostnames":"","probe":true}})",
       "duplicate field `probe`"},
      {R"({"input":{"probe":true}})", "missing field `paths`"},
      // So are `follow_links` and `all_formats`.
      {R"({"input":{"paths":[],"stores":true,"pfx_passwords":[],"hostnames":"","follow_links":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"input":{"all_formats":true,"paths":[],"stores":true,"pfx_passwords":[],"hostnames":"","all_formats":true}})",
       "duplicate field `all_formats`"},
  };
  Recorder rec;
  for (const Case& c : cases) {
    auto r = start_scan(parsed(c.args), std::make_shared<NullSink>(), rec.steps());
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error().message, prefix + c.reason) << c.args;
  }
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_TRUE(rec.requests.empty());
}

TEST_F(StartScan, ChecksPathsAndSourcesBeforeStarting) {
  const std::string missing1 = quoted(dir_ / "missing-1");
  const std::string missing2 = quoted(dir_ / "missing-2");
  // An existing folder followed by U+0000 and more: not that folder.
  std::string with_nul = quoted(dir_ / "certs");
  with_nul.insert(with_nul.size() - 1, "\\u0000x");
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"[[" + quoted(dir_ / "certs") + "," + missing1 + "," + missing2 + "],true,[],\"\"]",
       "path does not exist: " + (dir_ / "missing-1").generic_string()},
      {R"([[""],true,[],""])", "path does not exist: "},
      {R"([[],false,[],"a.example"])", kNothingToScan},
      {"[[" + with_nul + "],true,[],\"\"]", "path does not exist: " + (dir_ / "certs").generic_string() + '\0' + "x"},
  };
  Recorder rec;
  for (const Case& c : cases) {
    auto r = start_scan(parsed("{\"input\":" + c.input + "}"), std::make_shared<NullSink>(), rec.steps());
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().message, c.error);
  }
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_TRUE(rec.requests.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // nothing created
}

TEST_F(StartScan, BuildsTheRequestAndAnswersNull) {
  Recorder rec;
  const std::string args = R"({"input":{"extra":1,"paths":[)" + quoted(dir_ / "certs") + "," +
                           quoted(dir_ / "one.pem") + "," + quoted(dir_ / "certs") +
                           R"(],"stores":false,"pfx_passwords":["pw"],)" + R"("hostnames":"a\r\n\n  #x\n b \n"}})";
  auto r = start_scan(parsed(args), std::make_shared<NullSink>(), rec.steps());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), "null");
  ScanRequest req = rec.wait_one();
  EXPECT_EQ(req.paths, (std::vector<fs::path>{dir_ / "certs", dir_ / "one.pem", dir_ / "certs"}));
  EXPECT_FALSE(req.stores);
  EXPECT_EQ(req.pfx_passwords, std::vector<std::string>{"pw"});
  EXPECT_EQ(req.hostnames, (std::vector<std::string>{"a", "b"}));
}

TEST_F(StartScan, StoresOnlyAndArrayFormAreAccepted) {
  Recorder rec;
  auto r =
      start_scan(parsed(R"({"input":[[],true,[],"# only comments\n\n"]})"), std::make_shared<NullSink>(), rec.steps());
  ASSERT_TRUE(r.ok()) << r.error().message;
  ScanRequest req = rec.wait_one();
  EXPECT_TRUE(req.paths.empty());
  EXPECT_TRUE(req.stores);
  EXPECT_TRUE(req.hostnames.empty());
}

// `probe` is off unless the page sends true; with it, host names alone are
// something to scan. (The recorder stands in for the scan, so nothing is
// contacted; the entry is an address all the same, never a name to resolve.)
TEST_F(StartScan, ProbeIsOptionalAndMakesHostNamesASource) {
  const std::string endpoint = "127.0.0.1:8443";
  struct Case {
    std::string input;
    bool probe;
  } cases[] = {
      {R"({"paths":[)" + quoted(dir_ / "certs") + R"(],"stores":false,"pfx_passwords":[],"hostnames":"a"})", false},
      {R"({"paths":[)" + quoted(dir_ / "certs") + R"(],"stores":false,"pfx_passwords":[],"hostnames":"a",)" +
           R"("probe":false})",
       false},
      {R"({"probe":true,"paths":[],"stores":false,"pfx_passwords":[],"hostnames":"# c\n )" + endpoint + R"( \n"})",
       true},
  };
  // One recorder for all: a job thread may still be unlocking its mutex when
  // the request has been seen.
  Recorder rec;
  auto ends = std::make_shared<EndSink>();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto r = start_scan(parsed("{\"input\":" + c.input + "}"), ends, rec.steps());
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message;
    std::unique_lock<std::mutex> lock(rec.mu);
    rec.cv.wait(lock, [&] { return rec.requests.size() > i; });
    EXPECT_EQ(rec.requests[i].probe, c.probe) << c.input;
    EXPECT_EQ(rec.requests[i].probe_timeout, std::chrono::seconds(5));
  }
  // Probing with no host name to probe is nothing to scan.
  auto r = start_scan(parsed(R"({"input":{"probe":true,"paths":[],"stores":false,"pfx_passwords":[],)"
                             R"("hostnames":"# only a comment"}})"),
                      std::make_shared<NullSink>(), rec.steps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kNothingToScan);
  ends->wait_for(std::size(cases));
}

// `follow_links` and `all_formats` are off unless sent as true, and reach the
// request as sent.
TEST_F(StartScan, FollowLinksAndAllFormatsAreOptionalKeys) {
  const std::string base = R"("paths":[],"stores":true,"pfx_passwords":[],"hostnames":"")";
  struct Case {
    std::string keys;
    bool follow_links, all_formats;
  } cases[] = {
      {"", false, false},
      {R"(,"follow_links":true)", true, false},
      {R"(,"all_formats":true,"follow_links":false)", false, true},
      {R"(,"all_formats":true,"follow_links":true,"unknown":1)", true, true},
  };
  for (const Case& c : cases) {
    auto in = read_scan_input(parsed("{" + base + c.keys + "}"));
    ASSERT_TRUE(in.ok()) << c.keys << ": " << in.error().message;
    EXPECT_EQ(in->request.follow_links, c.follow_links) << c.keys;
    EXPECT_EQ(in->request.all_formats, c.all_formats) << c.keys;
  }
  Recorder rec;
  auto r = start_scan(parsed(R"({"input":{)" + base + R"(,"follow_links":true,"all_formats":true}})"),
                      std::make_shared<NullSink>(), rec.steps());
  ASSERT_TRUE(r.ok()) << r.error().message;
  const ScanRequest req = rec.wait_one();
  EXPECT_TRUE(req.follow_links);
  EXPECT_TRUE(req.all_formats);
}

#ifndef _WIN32
TEST_F(StartScan, FolderNamedInNoValidUtf8IsScannedWhenTheDialogHandedItOut) {
  const fs::path odd = dir_ / std::string("caf\xE9");   // Latin-1, not UTF-8
  const fs::path twin = dir_ / std::string("caf\xE8");  // shown with the same text
  fs::create_directories(odd);
  fs::create_directories(twin);
  PickedFolders picked;
  EXPECT_EQ(picked.remember(dir_ / "certs"), (dir_ / "certs").string());
  EXPECT_FALSE(picked.find((dir_ / "certs").string()));  // a text that is its path maps to nothing
  picked.remember(twin);
  const std::string text = picked.remember(odd);
  EXPECT_EQ(text, (dir_ / "caf\xEF\xBF\xBD").string());

  std::string paths;
  append_json_string(paths, text);
  paths = "[" + paths + "," + quoted(dir_ / "certs") + "]";
  const json::Value args =
      parsed(R"({"input":{"paths":)" + paths + R"(,"stores":false,"pfx_passwords":[],)" + R"("hostnames":""}})");
  // Without the dialog's memory the text names nothing.
  Recorder rec;
  auto refused = start_scan(args, std::make_shared<NullSink>(), rec.steps());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "path does not exist: " + text);

  auto r = start_scan(args, std::make_shared<NullSink>(), rec.steps(), &picked);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(rec.wait_one().paths, (std::vector<fs::path>{odd, dir_ / "certs"}));
}
#endif

// A scan that runs until it is stopped: stop_scan ends it, and the job then
// sends nothing; with nothing left running, stop_scan answers false.
TEST_F(StartScan, StopScanStopsTheRunningScan) {
  struct Seen {
    std::atomic<bool> scanning{false}, saw_stop{false};
  };
  auto seen = std::make_shared<Seen>();
  auto sink = std::make_shared<Recorder>();  // only for its steps' shape
  ScanJobSteps steps = sink->steps();
  steps.scan = [seen](const ScanRequest& r, const ProgressFn&) {
    seen->scanning = true;
    for (int i = 0; i < 1000 && !(r.stop != nullptr && r.stop->load()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    seen->saw_stop = r.stop != nullptr && r.stop->load();
    return ScanResult{};
  };
  struct CountingSink : EventSink {
    std::atomic<int> events{0};
    void emit(std::string_view, std::string) override { ++events; }
  };
  auto events = std::make_shared<CountingSink>();
  RunningScans running;
  EXPECT_EQ(invoke_command("stop_scan", parsed("{}"), events, nullptr, &running).value(), "false");
  ASSERT_TRUE(start_scan(parsed("{\"input\":[[" + quoted(dir_ / "certs") + "],false,[],\"\"]}"), events, steps, nullptr,
                         &running)
                  .ok());
  while (!seen->scanning) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(invoke_command("stop_scan", parsed("{}"), events, nullptr, &running).value(), "true");
  for (int i = 0; i < 500 && !seen->saw_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(seen->saw_stop);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events->events, 0);
  EXPECT_EQ(invoke_command("stop_scan", parsed("{}"), events, nullptr, &running).value(), "false");
}

TEST(InvokeCommand, OnlyStartAndStopScanAreAllowed) {
  for (const char* name : {"read_file", "plugin:fs|read", "", "start_scan "}) {
    auto r = invoke_command(name, parsed("{}"), std::make_shared<NullSink>());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Command " + std::string(name) + " not allowed by ACL");
  }
  auto r = invoke_command("start_scan", parsed("{}"), std::make_shared<NullSink>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "invalid args `input` for command `start_scan`: command start_scan missing required key input");
}

TEST(OpenableReports, OpensOnlyTheReportFilesItWasGiven) {
  OpenableReports open;
  EXPECT_FALSE(open.find("/etc/passwd").ok());
  open.add(
      ReportPaths{fs::path("out") / "report.html", fs::path("out") / "inventory.csv", fs::path("out") / "scan.json"});
  auto report = open.find((fs::path("out") / "report.html").string());
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value(), fs::path("out") / "report.html");
  EXPECT_TRUE(open.find((fs::path("out") / "inventory.csv").string()).ok());
  // The folder holding them, for "Reports in {folder}".
  auto folder = open.find(fs::path("out").string());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value(), fs::path("out"));
  auto json = open.find((fs::path("out") / "scan.json").string());
  ASSERT_FALSE(json.ok());
  EXPECT_NE(json.error().message.find("not allowed to open"), std::string::npos);
}

}  // namespace
}  // namespace brimvale
