// The background scan job behind start_scan: runs the scan, writes the three
// report files into a fresh folder and tells the page how it went through an
// EventSink. Nothing here knows about the window toolkit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"
#include "brimvale/report/reports.h"
#include "brimvale/scan/scan.h"
#include "scan_cache.h"

namespace brimvale {

// One scan-progress event per this many files examined.
inline constexpr std::uint64_t kProgressStep = 200;

// Where a job's events go. emit is called on the job's thread; a sink that
// cannot deliver simply drops the event.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // event: "scan-progress", "scan-done" or "scan-error"; payload: JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Called right before scan-done with the files behind its `report` and `csv`
  // texts, so that the window may later open exactly these.
  virtual void reports_written(const ReportPaths& /*paths*/) {}
};

// The stages of a job; tests replace them, the program uses the defaults.
struct ScanJobSteps {
  std::function<ScanResult(const ScanRequest&, const ProgressFn&)> scan =
      [](const ScanRequest& r, const ProgressFn& p) { return run_scan_with_cache(r, p); };
  std::function<Result<std::filesystem::path>()> output_folder;  // empty: scan_output_folder()
  std::function<Result<ReportPaths>(const std::filesystem::path&, const ScanResult&)> write =
      [](const std::filesystem::path& folder, const ScanResult& r) { return write_reports(folder, r); };
};

// The scan-done payload: {"csv", "folder", "report", "result", "verdict"}
// with every object's keys sorted; the paths (folder: the one holding the
// reports) as display text; the verdict line of the report.
std::string scan_done_json(const ScanResult& result, const ReportPaths& paths);

// Set from any thread to stop a job: see run_scan_job.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Runs one job to its end on the calling thread: zero or more scan-progress,
// then exactly one scan-done or scan-error. Once `stop` is set (if given),
// the scan ends early (ScanRequest::stop) and the job sends no further event
// and leaves no report behind.
void run_scan_job(const ScanRequest& request, EventSink& sink, const ScanJobSteps& steps = {},
                  const StopFlag& stop = nullptr);

// Runs the job on a new detached thread and returns at once. Fails, and starts
// nothing, when the system cannot create the thread.
Status start_scan_job(ScanRequest request, std::shared_ptr<EventSink> sink, ScanJobSteps steps = {},
                      StopFlag stop = nullptr);

}  // namespace brimvale
