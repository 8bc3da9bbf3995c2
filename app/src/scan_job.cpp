/*
 * Runs one scan job and reports it as events. run_scan_job scans through the replaceable
 * ScanJobSteps and drops everything if the shared stop flag is set. Only then does it name the
 * output folder, compare with the previous scan, write the reports and, when asked, prune old scan
 * folders. scan_done_json builds the final payload, and start_scan_job runs the whole job on a
 * detached thread. The stop flag may be set from another thread and is checked after the scan and
 * after the write.
 */
#include "scan_job.h"

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "brimvale/base/json_writer.h"
#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/judge/superseded.h"
#include "brimvale/report/records_json.h"
#include "request.h"

namespace brimvale {

std::string scan_done_json(const ScanResult& result, const ReportPaths& paths, const ScanComparison* comparison) {
  const std::filesystem::path folder = paths.report.parent_path();
  // The keys are written in sorted order by hand, so the payload's key order is exactly this
  // sequence.
  JsonWriter w(/*pretty=*/false);
  w.begin_object();
  w.key("changes");
  if (comparison != nullptr && comparison->changes) {
    const ScanChanges& ch = *comparison->changes;
    // Caps the page's list: with 1500 changes, 1000 are listed and omitted is 500.
    const std::size_t listed = ch.changes.size() < kPageChanges ? ch.changes.size() : kPageChanges;
    w.begin_object();
    w.key("changes");
    w.begin_array();
    for (std::size_t i = 0; i < listed; ++i) write_change(w, ch.changes[i]);
    w.end_array();
    w.key("counts");
    write_change_counts(w, ch.counts);
    w.key("file");
    w.string(path_display_text(folder / "changes.json"));
    w.key("omitted");
    w.unsigned_integer(ch.changes.size() - listed);
    w.key("previous_scanned_at");
    w.integer(ch.previous_scanned_at);
    w.end_object();
  } else {
    w.null();
  }
  w.key("csv");
  w.string(path_display_text(paths.csv));
  w.key("folder");
  w.string(path_display_text(folder));
  w.key("no_comparison");
  // Set only when an earlier scan was chosen but could not be read; the text is "<previous>:
  // <reason>".
  if (comparison != nullptr && comparison->previous && !comparison->changes) {
    w.string(path_display_text(*comparison->previous) + ": " + comparison->no_comparison);
  } else {
    w.null();
  }
  w.key("report");
  w.string(path_display_text(paths.report));
  w.key("result");
  write_json(w, result, /*sorted_keys=*/true);
  w.key("superseded");
  w.begin_array();
  // For each certificate index, find_superseded gives the index of the one superseding it, or
  // kNotSuperseded. Only real pairs are written, in increasing i.
  const std::vector<std::size_t> by = find_superseded(result.certs, result.scanned_at);
  for (std::size_t i = 0; i < by.size(); ++i) {
    if (by[i] == kNotSuperseded) continue;
    w.begin_array();
    w.unsigned_integer(i);
    w.unsigned_integer(by[i]);
    w.end_array();
  }
  w.end_array();
  w.key("verdict");
  w.string(verdict_for(result.counts).text);
  w.end_object();
  return w.take();
}

void run_scan_job(const ScanRequest& request, EventSink& sink, const ScanJobSteps& steps, const StopFlag& stop,
                  std::optional<std::size_t> keep) {
  const auto stopped = [&stop] { return stop != nullptr && stop->load(); };
  std::uint64_t last_step = 0;
  // step counts whole blocks of kProgressStep files: with 450 files, events go at 200 and 400
  // only. A jump over several blocks still sends one event. Once stopped, nothing is sent and
  // last_step stays put.
  ProgressFn progress = [&](const ScanProgress& p) {
    std::uint64_t step = p.files_examined / kProgressStep;
    if (step > last_step && !stopped()) {
      last_step = step;
      sink.emit("scan-progress", std::to_string(p.files_examined));
    }
  };
  ScanRequest stoppable = request;
  // The scan gets a raw pointer; the job's copy of the shared flag keeps it alive for the whole
  // scan.
  if (stop != nullptr) stoppable.stop = stop.get();
  ScanResult result = steps.scan(stoppable, progress);
  // A stopped scan missed files, so its result is dropped without any event.
  if (stopped()) return;

  const auto fail = [&](const Error& e) {
    std::string message;
    // The payload is the message as a JSON string, its quotes escaped.
    append_json_string(message, e.message);
    sink.emit("scan-error", std::move(message));
  };
  // Named only now, after the scan, so the folder is never older than scanned_at.
  Result<std::filesystem::path> folder = steps.output_folder ? steps.output_folder() : scan_output_folder();
  if (!folder.ok()) return fail(folder.error());
  // A folder of its own in the scans folder: "." holds other things.
  const bool own_folder = folder->filename() != ".";
  // With own_folder false and no since, nothing is compared and no changes.json is made, so "."
  // gets only the reports.
  const ScanComparison comparison = compare_with_previous(request, result, *folder, own_folder, std::nullopt);
  // Points into comparison, which lives until the function returns.
  const std::string* changes_json = comparison.changes_json ? &*comparison.changes_json : nullptr;
  Result<ReportPaths> written = steps.write(folder.value(), result, changes_json);
  if (stopped()) {
    // Stopped while writing: take back what was written, and the folder when
    // that leaves it empty.
    std::error_code ec;
    // Files are removed only when the writer said which they were. Removing the folder fails
    // harmlessly while it still holds anything, and every error here is ignored.
    if (written.ok()) {
      for (const auto* file : {&written->report, &written->csv, &written->json}) std::filesystem::remove(*file, ec);
      if (changes_json != nullptr) std::filesystem::remove(*folder / "changes.json", ec);
    }
    std::filesystem::remove(folder.value(), ec);
    return;
  }
  if (!written.ok()) return fail(written.error());
  // Pruning runs only in a scans folder and only after a successful write, so a failed write never
  // deletes older scans.
  if (keep && own_folder) {
    // A folder that cannot be removed is said, and the scan still counts.
    Result<std::size_t> kept = keep_newest_scans(folder->parent_path(), *keep);
    if (!kept.ok())
      std::fprintf(stderr, "brimvale: keeping the last scans: cannot remove %s\n", kept.error().message.c_str());
  }
  // The sink learns the report files before the page hears scan-done.
  sink.reports_written(written.value());
  sink.emit("scan-done", scan_done_json(result, written.value(), &comparison));
}

Status start_scan_job(ScanRequest request, std::shared_ptr<EventSink> sink, ScanJobSteps steps, StopFlag stop,
                      std::optional<std::size_t> keep) {
  try {
    // Everything is moved into the thread; the shared sink stays alive for the detached job after
    // the caller lets go of it.
    std::thread job([request = std::move(request), sink = std::move(sink), steps = std::move(steps),
                     stop = std::move(stop), keep]() { run_scan_job(request, *sink, steps, stop, keep); });
    job.detach();
  } catch (const std::system_error& e) {
    return Error{"could not start the scan: " + std::string(e.what()), {}};
  }
  return ok_status();
}

}  // namespace brimvale
