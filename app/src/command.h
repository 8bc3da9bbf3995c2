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

// start_scan: decodes args.input (read_scan_input, scan_options.h), maps
// texts of folders the dialog handed out back to their folders (`picked` may
// be null), checks the paths and starts the job. Success is the JSON text
// "null", returned before any file is read.
Result<std::string> start_scan(const json::Value& args, std::shared_ptr<EventSink> sink, ScanJobSteps steps = {},
                               const PickedFolders* picked = nullptr);

// Routes one invoke from the page. The page may call only start_scan; any
// other name is refused with "Command {name} not allowed by ACL".
Result<std::string> invoke_command(std::string_view name, const json::Value& args, std::shared_ptr<EventSink> sink,
                                   const PickedFolders* picked = nullptr);

// The files the page may ask to open: only the report and CSV files named in
// a scan-done this process sent. Keyed by the display text the page received.
class OpenableReports {
 public:
  void add(const ReportPaths& paths);
  // The file behind a text from the page, or the refusal.
  Result<std::filesystem::path> find(std::string_view text) const;

 private:
  std::map<std::string, std::filesystem::path, std::less<>> files_;
};

}  // namespace brimvale
