// The page's command: start_scan. Reads its argument, checks the
// request and starts a scan job. Nothing here knows about the window toolkit.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/base/json_read.h"
#include "brimvale/base/result.h"
#include "brimvale/report/reports.h"
#include "picked_folders.h"
#include "scan_job.h"

namespace brimvale {

// The stop flags of the scans this window started and that may still run.
class RunningScans {
 public:
  // A flag for a new scan.
  StopFlag add();
  // Stops every scan still running; false when there was none.
  bool stop_all();

 private:
  std::vector<std::weak_ptr<std::atomic<bool>>> flags_;
};

// start_scan: decodes args.input (read_scan_input, scan_options.h), maps
// texts of folders the dialog handed out back to their folders (`picked` may
// be null), checks the paths and starts the job. Success is the JSON text
// "null", returned before any file is read.
// `running` (may be null) gets the scan's stop flag.
Result<std::string> start_scan(const json::Value& args, std::shared_ptr<EventSink> sink, ScanJobSteps steps = {},
                               const PickedFolders* picked = nullptr, RunningScans* running = nullptr);

// stop_scan: stops the running scans (see run_scan_job): they send no further
// event and write no report. Answers true, or false when none was running.
Result<std::string> stop_scan(RunningScans* running);

// load_settings: what the window remembered (window_settings.h), or "null".
// save_settings: remembers args.settings; "null".
Result<std::string> load_settings();
Result<std::string> save_settings(const json::Value& args);

// Routes one invoke from the page. The page may call start_scan, stop_scan,
// load_settings and save_settings; any other name is refused with "Command
// {name} not allowed by ACL".
Result<std::string> invoke_command(std::string_view name, const json::Value& args, std::shared_ptr<EventSink> sink,
                                   const PickedFolders* picked = nullptr, RunningScans* running = nullptr);

// The files the page may ask to open: only the report and CSV files named in
// a scan-done this process sent, and the folder holding them. Keyed by the
// display text the page received.
class OpenableReports {
 public:
  void add(const ReportPaths& paths);
  // The file behind a text from the page, or the refusal.
  Result<std::filesystem::path> find(std::string_view text) const;

 private:
  std::map<std::string, std::filesystem::path, std::less<>> files_;
};

}  // namespace brimvale
