#include "scan_job.h"

#include <system_error>
#include <thread>
#include <utility>

#include "brimvale/base/json_writer.h"
#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/report/records_json.h"
#include "request.h"

namespace brimvale {

std::string scan_done_json(const ScanResult& result, const ReportPaths& paths) {
  JsonWriter w(/*pretty=*/false);
  w.begin_object();
  w.key("csv");
  w.string(path_display_text(paths.csv));
  w.key("folder");
  w.string(path_display_text(paths.report.parent_path()));
  w.key("report");
  w.string(path_display_text(paths.report));
  w.key("result");
  write_json(w, result, /*sorted_keys=*/true);
  w.key("verdict");
  w.string(verdict_for(result.counts).text);
  w.end_object();
  return w.take();
}

void run_scan_job(const ScanRequest& request, EventSink& sink, const ScanJobSteps& steps, const StopFlag& stop) {
  const auto stopped = [&stop] { return stop != nullptr && stop->load(); };
  std::uint64_t last_step = 0;
  ProgressFn progress = [&](const ScanProgress& p) {
    std::uint64_t step = p.files_examined / kProgressStep;
    if (step > last_step && !stopped()) {
      last_step = step;
      sink.emit("scan-progress", std::to_string(p.files_examined));
    }
  };
  ScanRequest stoppable = request;
  if (stop != nullptr) stoppable.stop = stop.get();
  ScanResult result = steps.scan(stoppable, progress);
  if (stopped()) return;

  const auto fail = [&](const Error& e) {
    std::string message;
    append_json_string(message, e.message);
    sink.emit("scan-error", std::move(message));
  };
  // Named only now, after the scan, so the folder is never older than scanned_at.
  Result<std::filesystem::path> folder = steps.output_folder ? steps.output_folder() : scan_output_folder();
  if (!folder.ok()) return fail(folder.error());
  Result<ReportPaths> written = steps.write(folder.value(), result);
  if (stopped()) {
    // Stopped while writing: take back what was written, and the folder when
    // that leaves it empty.
    std::error_code ec;
    if (written.ok()) {
      for (const auto* file : {&written->report, &written->csv, &written->json}) std::filesystem::remove(*file, ec);
    }
    std::filesystem::remove(folder.value(), ec);
    return;
  }
  if (!written.ok()) return fail(written.error());
  sink.reports_written(written.value());
  sink.emit("scan-done", scan_done_json(result, written.value()));
}

Status start_scan_job(ScanRequest request, std::shared_ptr<EventSink> sink, ScanJobSteps steps, StopFlag stop) {
  try {
    std::thread job([request = std::move(request), sink = std::move(sink), steps = std::move(steps),
                     stop = std::move(stop)]() { run_scan_job(request, *sink, steps, stop); });
    job.detach();
  } catch (const std::system_error& e) {
    return Error{"could not start the scan: " + std::string(e.what()), {}};
  }
  return ok_status();
}

}  // namespace brimvale
