// The background scan job behind start_scan: runs the scan, compares it with
// the previous scan of the same request, writes the reports (and changes.json)
// into a fresh folder, keeps only the newest scan folders when asked to, and
// tells the page how it went through an EventSink. Nothing here knows about
// the window toolkit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brimvale/base/records.h"
#include "brimvale/base/result.h"
#include "brimvale/report/reports.h"
#include "brimvale/scan/scan.h"
#include "scan_cache.h"
#include "scan_history.h"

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
  // changes_json: changes.json's text, or null when the folder gets none.
  std::function<Result<ReportPaths>(const std::filesystem::path&, const ScanResult&, const std::string* changes_json)>
      write = [](const std::filesystem::path& folder, const ScanResult& r, const std::string* changes_json) {
        return write_reports(folder, r, nullptr, changes_json);
      };
};

// The page gets at most this many changes; changes.json has them all.
inline constexpr std::size_t kPageChanges = 1000;

// The scan-done payload, a compact JSON object:
//   "csv", "folder", "report": the paths (folder: the one holding the
//     reports) as display text;
//   "result": the ScanResult, every object's keys sorted;
//   "verdict": the verdict line of the report;
//   "superseded": [[i, j], ...] for every superseded certificate (index i in
//     result.certs) the one that supersedes it (index j), by i;
//   "changes": the comparison with the previous scan, or null when there was
//     none: {"previous_scanned_at", "counts" and "changes" as in changes.json
//     (at most kPageChanges of them), "omitted": how many more changes.json
//     lists, "file": changes.json's path};
//   "no_comparison": "{previous}: {reason}" when the previous scan could not
//     be read, else null.
std::string scan_done_json(const ScanResult& result, const ReportPaths& paths,
                           const ScanComparison* comparison = nullptr);

// Set from any thread to stop a job: see run_scan_job.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Runs one job to its end on the calling thread: zero or more scan-progress,
// then exactly one scan-done or scan-error. Once `stop` is set (if given),
// the scan ends early (ScanRequest::stop) and the job sends no further event
// and leaves no report behind. The reports go to a folder of their own in the
// scans folder (or to "." without a data folder); in such a folder the scan
// is compared with the previous one of the same request (compare_with_previous),
// and with `keep` all but the newest `keep` scan folders are removed after a
// scan that was written (keep_newest_scans), as `brimvale scan --keep` does.
void run_scan_job(const ScanRequest& request, EventSink& sink, const ScanJobSteps& steps = {},
                  const StopFlag& stop = nullptr, std::optional<std::size_t> keep = std::nullopt);

// Runs the job on a new detached thread and returns at once. Fails, and starts
// nothing, when the system cannot create the thread.
Status start_scan_job(ScanRequest request, std::shared_ptr<EventSink> sink, ScanJobSteps steps = {},
                      StopFlag stop = nullptr, std::optional<std::size_t> keep = std::nullopt);

}  // namespace brimvale
