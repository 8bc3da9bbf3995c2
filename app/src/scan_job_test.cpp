/*
 * Runs whole scan jobs against temporary folders and checks the events they send and the files
 * they leave. RecordingSink stores events under a mutex and wakes waiters, so one sink serves jobs
 * on the calling thread as well as detached ones. The ScanJob fixture gives each test its own
 * folder under the system temp directory and fills its in folder with files that are not
 * certificates. It points the job's output folder at a chosen path through ScanJobSteps. The tests
 * cover progress pacing, the scan-done payload, errors, stopping, the default output folder,
 * comparison with earlier scans with pruning, and overlapping background jobs.
 */
#include "scan_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brimvale/base/json_read.h"
#include "brimvale/base/json_writer.h"
#include "command.h"
#include "request.h"
#include "test_certs.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Collects events from any thread; tests wait for the final ones.
class RecordingSink : public EventSink {
 public:
  // May run on a job's thread; the lock guards against readers on the test thread, and notify_all
  // wakes wait_for_endings.
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.emplace_back(std::string(event), std::move(payload));
    cv_.notify_all();
  }
  // Does not notify: waiters wait only on events, and the job calls this before scan-done anyway.
  void reports_written(const ReportPaths& paths) override {
    std::lock_guard<std::mutex> lock(mu_);
    written_.push_back(paths);
  }

  // Waits until `count` scan-done/scan-error events have arrived.
  std::vector<std::pair<std::string, std::string>> wait_for_endings(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    // Counts every event that is not progress, that is each scan-done or scan-error, and returns a
    // copy of all events once count are in.
    cv_.wait(lock, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.first != "scan-progress";
      return n >= count;
    });
    return events_;
  }

  // Copies under the lock, so the caller gets a snapshot while jobs may still emit.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<ReportPaths> written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<ReportPaths> written_;
};

class ScanJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name makes the folder unique per test, and remove_all clears what an earlier run
    // left behind.
    dir_ = fs::temp_directory_path() /
           ("brimvale-job-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void make_files(int n) {
    // Plain text, so files are examined but no certificate is found; n decides how many progress
    // steps are crossed.
    for (int i = 0; i < n; ++i) std::ofstream(dir_ / "in" / ("f" + std::to_string(i) + ".txt")) << "not a cert";
  }

  // Fixes the output folder instead of the data folder; the scan and write steps keep their
  // defaults.
  ScanJobSteps into(const fs::path& folder) {
    ScanJobSteps s;
    s.output_folder = [folder] { return folder; };
    return s;
  }

  fs::path dir_;
};

// Member names in document order, used to check that keys come out sorted.
std::vector<std::string> member_names(const json::Value& v) {
  std::vector<std::string> names;
  for (const auto& m : v.members) names.push_back(m.name);
  return names;
}

TEST_F(ScanJob, ProgressComesOncePerStepOfFiles) {
  struct Case {
    int files;
    std::vector<std::string> progress;
  } cases[] = {{199, {}}, {450, {"200", "400"}}};
  for (const Case& c : cases) {
    // Each case starts from a fresh in folder. out is reused, but its parent holds no scan-named
    // folder, so no comparison is ever found.
    fs::remove_all(dir_ / "in");
    fs::create_directories(dir_ / "in");
    make_files(c.files);
    RecordingSink sink;
    ScanRequest req;
    req.paths = {dir_ / "in"};
    run_scan_job(req, sink, into(dir_ / "out"));
    std::vector<std::string> progress;
    auto events = sink.events();
    for (const auto& e : events) {
      if (e.first == "scan-progress") progress.push_back(e.second);
    }
    EXPECT_EQ(progress, c.progress) << c.files << " files";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "scan-done") << events.back().second;
  }
}

TEST_F(ScanJob, ScanDoneCarriesSortedResultAndReportPaths) {
  make_files(1);
  RecordingSink sink;
  ScanRequest req;
  req.paths = {dir_ / "in"};
  run_scan_job(req, sink, into(dir_ / "out"));
  auto events = sink.events();
  // One file is below the progress step, so scan-done is the only event.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].first, "scan-done");
  auto done = json::parse(events[0].second);
  ASSERT_TRUE(done.ok()) << done.error().message;
  // Exactly the sorted order in which scan_done_json writes its keys.
  EXPECT_EQ(member_names(done.value()), (std::vector<std::string>{"changes", "csv", "folder", "no_comparison", "report",
                                                                  "result", "superseded", "verdict"}));
  // Nothing to compare with, nothing superseded.
  EXPECT_EQ(done.value().find("changes")->kind, json::Kind::null);
  EXPECT_EQ(done.value().find("no_comparison")->kind, json::Kind::null);
  EXPECT_EQ(done.value().find("superseded")->kind, json::Kind::array);
  EXPECT_TRUE(done.value().find("superseded")->items.empty());
  EXPECT_EQ(done.value().find("folder")->string, (dir_ / "out").string());
  EXPECT_EQ(done.value().find("verdict")->string, "All certificates healthy");
  const json::Value* result = done.value().find("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(member_names(*result), (std::vector<std::string>{"certs", "counts", "findings", "scanned_at", "sources"}));
  auto counts = member_names(*result->find("counts"));
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));

  EXPECT_EQ(done.value().find("report")->string, (dir_ / "out" / "report.html").string());
  EXPECT_EQ(done.value().find("csv")->string, (dir_ / "out" / "inventory.csv").string());
  EXPECT_TRUE(fs::exists(dir_ / "out" / "report.html"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "scan.json"));
  ASSERT_EQ(sink.written().size(), 1u);
  EXPECT_EQ(sink.written()[0].csv, dir_ / "out" / "inventory.csv");
}

TEST_F(ScanJob, UnwritableFolderSendsScanErrorOnly) {
  std::ofstream(dir_ / "blocker") << "a file where a folder should be";
  RecordingSink sink;
  ScanRequest req;
  req.stores = true;
  // The folder's path runs through a plain file, so the folder cannot be created and the write
  // fails.
  run_scan_job(req, sink, into(dir_ / "blocker" / "scans" / "scan-1"));
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "scan-error");
  auto text = json::parse(events[0].second);
  ASSERT_TRUE(text.ok());
  ASSERT_EQ(text.value().kind, json::Kind::string);
  EXPECT_NE(text.value().string.find(" (os error "), std::string::npos) << text.value().string;
  // A failed write never reaches reports_written.
  EXPECT_TRUE(sink.written().empty());
}

TEST_F(ScanJob, WriterMessageIsSentAsItIs) {
  RecordingSink sink;
  ScanJobSteps steps = into(dir_ / "out");
  steps.write = [](const fs::path&, const ScanResult&, const std::string*) -> Result<ReportPaths> {
    // The second Error field does not appear in the payload, as the expected event shows.
    return Error{"disk \"full\" (os error 28)", "cause not shown"};
  };
  run_scan_job(ScanRequest{}, sink, steps);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  // The raw string shows the JSON escaping of the inner quotes.
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"scan-error", R"j("disk \"full\" (os error 28)")j"}));
}

// A stopped job sends nothing more and leaves no report, wherever the stop
// comes: before the scan, during it, or while the reports are written.
TEST_F(ScanJob, StoppedJobSendsNothingAndWritesNothing) {
  make_files(450);
  // Three moments for the stop: set before the job starts, set inside the progress callback at
  // file 200, or set right after the real writer returns.
  enum class At { start, progress, writing };
  for (At at : {At::start, At::progress, At::writing}) {
    SCOPED_TRACE(static_cast<int>(at));
    fs::remove_all(dir_ / "out");
    RecordingSink sink;
    ScanRequest req;
    req.paths = {dir_ / "in"};
    auto stop = std::make_shared<std::atomic<bool>>(at == At::start);
    ScanJobSteps steps = into(dir_ / "out");
    bool stopped_scan = false;
    // Wraps the real scan so the stop can be set mid-scan, after the job's own callback has
    // already sent the 200 event.
    steps.scan = [&](const ScanRequest& r, const ProgressFn& p) {
      ScanResult result = run_scan(r, [&](const ScanProgress& progress) {
        p(progress);
        if (at == At::progress && progress.files_examined == 200) stop->store(true);
      });
      // The job must pass the shared flag's own pointer in the request it scans.
      stopped_scan = r.stop == stop.get();
      return result;
    };
    const auto write = steps.write;
    // Writes for real and then stops. The job must then delete the reports, the changes.json its
    // own folder always gets, and finally the emptied folder.
    steps.write = [&](const fs::path& folder, const ScanResult& r, const std::string* changes_json) {
      auto written = write(folder, r, changes_json);
      if (at == At::writing) stop->store(true);
      return written;
    };
    run_scan_job(req, sink, steps, stop);
    EXPECT_TRUE(stopped_scan) << "the scan sees the flag";
    std::vector<std::string> names;
    for (const auto& e : sink.events()) names.push_back(e.first);
    // Progress sent before the stop stays sent (file 200; and 400 when the
    // stop comes only while writing), nothing after it.
    const std::size_t sent = at == At::start ? 0 : at == At::progress ? 1 : 2;
    EXPECT_EQ(names, std::vector<std::string>(sent, "scan-progress"));
    // out must be gone in every case, which shows that all written files were taken back.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_TRUE(sink.written().empty());
  }
}

#ifndef _WIN32
// Restores an environment variable and the working directory on scope exit.
class EnvGuard {
 public:
  // Saves the variable's value, if any. name_ keeps only the pointer, so the name must outlive the
  // guard, as the literals passed here do.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    // Puts back the saved value, or unsets a variable that had none before.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(ScanJob, WithoutDataFolderReportsGoToTheCurrentDirectory) {
  EnvGuard home("HOME"), xdg("XDG_DATA_HOME");
  // No HOME and only a relative XDG_DATA_HOME: the job falls back to the working directory, and
  // the relative folder is never created.
  unsetenv("HOME");
  setenv("XDG_DATA_HOME", "relative/data", 1);
  fs::path old_cwd = fs::current_path();
  // The job writes to the working directory, so the test moves into its own folder and restores
  // the old one before any assertion can return early.
  fs::current_path(dir_);
  RecordingSink sink;
  ScanRequest req;
  req.paths = {dir_ / "in"};
  run_scan_job(req, sink);  // the real output folder
  fs::current_path(old_cwd);

  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].first, "scan-done") << events[0].second;
  auto done = json::parse(events[0].second);
  ASSERT_TRUE(done.ok());
  // The display text keeps the "./" of the "." folder.
  EXPECT_EQ(done.value().find("report")->string, "./report.html");
  EXPECT_EQ(done.value().find("csv")->string, "./inventory.csv");
  EXPECT_TRUE(fs::exists(dir_ / "report.html"));
  EXPECT_FALSE(fs::exists(dir_ / "relative"));
}

TEST_F(ScanJob, OutputFolderIsNamedAfterTheScan) {
  EnvGuard xdg("XDG_DATA_HOME");
  // The data home at the test folder puts the scans folder inside it, as checked below.
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  RecordingSink sink;
  ScanRequest req;
  req.paths = {dir_ / "in"};
  run_scan_job(req, sink);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  auto done = json::parse(events[0].second);
  ASSERT_TRUE(done.ok());
  fs::path report = done.value().find("report")->string;
  EXPECT_EQ(report.parent_path().parent_path(), dir_ / "Tarnholt" / "Brimvale" / "scans");
  std::string name = report.parent_path().filename().string();
  ASSERT_EQ(name.rfind("scan-", 0), 0u) << name;
  const json::Value* scanned_at = done.value().find("result")->find("scanned_at");
  ASSERT_NE(scanned_at, nullptr);
  // stoll reads the leading digits of the name and stops at any -n suffix. The folder is named
  // after the scan, so its seconds are at least scanned_at.
  EXPECT_GE(std::stoll(name.substr(5)), static_cast<long long>(scanned_at->uinteger));
}
#endif

// An ACME client's archive renewed between two scans of the same request:
// the second scan-done names the renewal and what supersedes what, both
// folders get their changes.json, a previous scan that cannot be read is said,
// and `keep` leaves the newest scan folders and what Brimvale did not make.
TEST_F(ScanJob, ComparesWithThePreviousScanAndKeepsTheNewest) {
  using testing::CertSpec;
  // Validity is set relative to now, so which certificate is expired or current does not depend on
  // the day the test runs.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  constexpr std::int64_t kDay = 86400;
  // Each call writes one PEM file for the same name, with a serial set by n, valid from `from` to
  // `to` days around now.
  const auto acme = [&](const char* file, std::uint8_t n, std::int64_t from, std::int64_t to) {
    CertSpec c;
    c.subject = {{"2.5.4.3", "shop.example"}};
    c.dns_sans = {"shop.example"};
    c.serial = {0x30, n};
    c.not_before = now + from * kDay;
    c.not_after = now + to * kDay;
    std::ofstream(dir_ / "in" / file, std::ios::binary) << testing::to_pem(testing::make_cert(c));
  };
  // cert1 expired 210 days ago and cert2 has 20 days left; the first scan should find cert1
  // superseded by cert2.
  acme("cert1.pem", 1, -300, -210);
  acme("cert2.pem", 2, -200, 20);
  const fs::path scans = dir_ / "scans";
  // Not a scan name, so listing and pruning must leave it alone.
  fs::create_directories(scans / "mine");  // not a folder Brimvale made
  long long seconds = 100;
  ScanJobSteps steps;
  // seconds is captured by reference, so each job's folder takes the value set just before it:
  // scan-100, scan-200, scan-300.
  steps.output_folder = [&] { return create_scan_folder(scans, seconds); };
  ScanRequest req;
  req.paths = {dir_ / "in"};

  // The scan-done of one job, and the index in its certificates of a file's.
  const auto job = [&](std::optional<std::size_t> keep = std::nullopt) {
    RecordingSink sink;
    run_scan_job(req, sink, steps, nullptr, keep);
    auto events = sink.events();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events.back().first, "scan-done") << events.back().second;
    auto done = json::parse(events.back().second);
    EXPECT_TRUE(done.ok());
    return done.ok() ? std::move(done.value()) : json::Value{};
  };
  // The order of certificates in the result is not fixed, so indexes are looked up by the first
  // location's path. A miss fails the test and returns an out-of-range index.
  const auto index_of = [&](const json::Value& done, const char* file) {
    const auto& certs = done.find("result")->find("certs")->items;
    for (std::size_t i = 0; i < certs.size(); ++i) {
      if (certs[i].find("locations")->items.at(0).string == (dir_ / "in" / file).string()) return i;
    }
    ADD_FAILURE() << file;
    return certs.size();
  };
  const auto pairs = [](const json::Value& done) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const json::Value& p : done.find("superseded")->items)
      out.emplace_back(p.items[0].uinteger, p.items[1].uinteger);
    return out;
  };

  const json::Value first = job();
  // There is no earlier scan yet, but the own folder still gets changes.json, so the next job can
  // find this request.
  EXPECT_EQ(first.find("changes")->kind, json::Kind::null);
  EXPECT_EQ(pairs(first), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                              {index_of(first, "cert1.pem"), index_of(first, "cert2.pem")}}));
  EXPECT_TRUE(fs::exists(scans / "scan-100" / "changes.json"));

  // cert3 is the renewal: valid from yesterday for 80 days.
  acme("cert3.pem", 3, -1, 80);
  seconds = 200;
  const json::Value second = job();
  const json::Value* changes = second.find("changes");
  ASSERT_EQ(changes->kind, json::Kind::object) << "no comparison";
  // The second job compares with scan-100, the only earlier folder of this request.
  EXPECT_EQ(changes->find("previous_scanned_at")->uinteger, first.find("result")->find("scanned_at")->uinteger);
  EXPECT_EQ(changes->find("counts")->find("renewed")->uinteger, 1u);
  EXPECT_EQ(changes->find("counts")->find("new")->uinteger, 0u);
  EXPECT_EQ(changes->find("omitted")->uinteger, 0u);
  EXPECT_EQ(changes->find("file")->string, (scans / "scan-200" / "changes.json").string());
  EXPECT_EQ(changes->find("counts")->find("gone")->uinteger, 0u);
  // Renewed first; findings raised about the new certificate may follow.
  ASSERT_FALSE(changes->find("changes")->items.empty());
  const json::Value& renewed = changes->find("changes")->items[0];
  EXPECT_EQ(renewed.find("change")->string, "renewed");
  EXPECT_EQ(renewed.find("location")->string, (dir_ / "in" / "cert3.pem").string());
  EXPECT_EQ(renewed.find("replaced")->find("location")->string, (dir_ / "in" / "cert2.pem").string());
  const std::size_t by = index_of(second, "cert3.pem");
  auto superseded = pairs(second);
  // Sorted because the pairs come in the order of the superseded index, which follows the
  // certificate order.
  std::sort(superseded.begin(), superseded.end());
  EXPECT_EQ(superseded, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{index_of(second, "cert1.pem"), by},
                                                                              {index_of(second, "cert2.pem"), by}}));
  EXPECT_EQ(second.find("no_comparison")->kind, json::Kind::null);

  // The previous scan's scan.json cut short: said, and the scan still done.
  std::ofstream(scans / "scan-200" / "scan.json", std::ios::binary | std::ios::trunc)
      << "{\"scanned_at\": 1, \"certs\": [";
  seconds = 300;
  // keep 2 with scan-300, scan-200 and scan-100 listed removes scan-100; mine is never listed.
  const json::Value third = job(2);
  EXPECT_EQ(third.find("changes")->kind, json::Kind::null);
  // The message begins with the previous folder's path and ": ", followed by the read error.
  EXPECT_EQ(third.find("no_comparison")->string.rfind((scans / "scan-200").string() + ": ", 0), 0u)
      << third.find("no_comparison")->string;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(scans)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"mine", "scan-200", "scan-300"}));
}

TEST_F(ScanJob, OverlappingJobsEachEndWithTheirOwnScanDone) {
  make_files(3);
  // A shared pointer, because the detached jobs hold the sink too.
  auto sink = std::make_shared<RecordingSink>();
  // The arguments are built as JSON text, with the input path escaped by append_json_string.
  std::string args = "{\"input\":[[";
  append_json_string(args, reinterpret_cast<const char*>((dir_ / "in").generic_u8string().c_str()));
  args += "],false,[],\"\"]}";
  auto parsed = json::parse(args);
  ASSERT_TRUE(parsed.ok());
  for (const char* out : {"out-a", "out-b"}) {
    // Both jobs are started before waiting on either, so they may run at the same time.
    auto r = start_scan(parsed.value(), sink, into(dir_ / out));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Blocks until both jobs have ended, so TearDown does not remove their folders while they are
  // still writing.
  auto events = sink->wait_for_endings(2);
  ASSERT_EQ(events.size(), 2u);
  std::vector<std::string> reports;
  for (const auto& e : events) {
    ASSERT_EQ(e.first, "scan-done") << e.second;
    auto done = json::parse(e.second);
    ASSERT_TRUE(done.ok());
    reports.push_back(done.value().find("report")->string);
  }
  // The jobs finish in any order, so the reports are sorted before comparing.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{(dir_ / "out-a" / "report.html").string(),
                                               (dir_ / "out-b" / "report.html").string()}));
}

}  // namespace
}  // namespace brimvale
