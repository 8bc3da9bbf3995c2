/*
 * Turns invokes from the page into results. invoke_command sends each name to start_scan,
 * stop_scan, load_settings or save_settings, and each answers with JSON text or an error.
 * start_scan decodes and checks the request, maps dialog texts back to their folders, and gives
 * the job a stop flag from RunningScans; stop_scan later sets every such flag. OpenableReports
 * remembers report files by the text the page received, so only those can be looked up.
 */
#include "command.h"

#include <string>
#include <utility>

#include "brimvale/base/text.h"
#include "request.h"
#include "scan_options.h"
#include "window_settings.h"

namespace brimvale {

StopFlag RunningScans::add() {
  // Flags whose scans have ended, with no owner left, are dropped first, so the list does not grow
  // with every scan started.
  std::erase_if(flags_, [](const std::weak_ptr<std::atomic<bool>>& f) { return f.expired(); });
  auto flag = std::make_shared<std::atomic<bool>>(false);
  flags_.push_back(flag);
  return flag;
}

bool RunningScans::stop_all() {
  bool any = false;
  for (const auto& weak : flags_) {
    // exchange runs before `|| any`, so every live flag is set. A scan counts only if its flag was
    // still false.
    if (auto flag = weak.lock()) any = !flag->exchange(true) || any;
  }
  // After this, stop_all answers false until add is called again.
  flags_.clear();
  return any;
}

Result<std::string> start_scan(const json::Value& args, std::shared_ptr<EventSink> sink, ScanJobSteps steps,
                               const PickedFolders* picked, RunningScans* running) {
  const std::string prefix = "invalid args `input` for command `start_scan`: ";
  const json::Value* input = args.kind == json::Kind::object ? args.find("input") : nullptr;
  if (input == nullptr) return Error{prefix + "command start_scan missing required key input", {}};
  Result<ScanSettings> settings = read_scan_input(*input);
  if (!settings.ok()) return Error{prefix + settings.error().message, {}};
  ScanRequest& request = settings->request;

  if (picked != nullptr) {
    for (std::filesystem::path& p : request.paths) {
      // Only texts the dialog handed out are replaced. Any other entry stays as the page sent it,
      // so a folder named in invalid UTF-8 is reachable only through its remembered text.
      if (auto folder = picked->find(path_display_text(p))) p = std::move(*folder);
    }
  }
  // Probing the listed hosts is something to scan, too.
  const bool probes = request.probe && !request.hostnames.empty();
  // Probing counts as a source only when host names remain after parsing. Probe with only comment
  // lines therefore leaves nothing to scan and is refused.
  Status checked = check_scan_paths(request.paths, request.stores || probes);
  if (!checked.ok()) return checked.error();

  Status started = start_scan_job(std::move(request), std::move(sink), std::move(steps),
                                  running ? running->add() : nullptr, settings->command_line.keep);
  if (!started.ok()) return started.error();
  return std::string("null");
}

Result<std::string> load_settings() {
  Result<std::filesystem::path> file = settings_file();
  if (!file.ok()) return std::string("null");  // nowhere to keep them: nothing saved
  return loaded_settings_json(file.value());
}

Result<std::string> save_settings(const json::Value& args) {
  Result<WindowSettings> settings = settings_from_json(args);
  if (!settings.ok()) return settings.error();
  Result<std::filesystem::path> file = settings_file();
  if (!file.ok()) return file.error();
  Status saved = save_settings_file(file.value(), settings.value());
  if (!saved.ok()) return saved.error();
  return std::string("null");
}

Result<std::string> stop_scan(RunningScans* running) {
  return std::string(running != nullptr && running->stop_all() ? "true" : "false");
}

Result<std::string> invoke_command(std::string_view name, const json::Value& args, std::shared_ptr<EventSink> sink,
                                   const PickedFolders* picked, RunningScans* running) {
  if (name == "start_scan") return start_scan(args, std::move(sink), {}, picked, running);
  if (name == "stop_scan") return stop_scan(running);
  if (name == "load_settings") return load_settings();
  if (name == "save_settings") return save_settings(args);
  // Names must match exactly: "start_scan " with a trailing space is refused.
  return Error{"Command " + std::string(name) + " not allowed by ACL", {}};
}

void OpenableReports::add(const ReportPaths& paths) {
  // Keys are the display texts the page was shown. Adding the same report again overwrites its
  // entries.
  files_[path_display_text(paths.report)] = paths.report;
  files_[path_display_text(paths.csv)] = paths.csv;
  // The folder key is the report's parent, not the CSV's.
  files_[path_display_text(paths.report.parent_path())] = paths.report.parent_path();
}

Result<std::filesystem::path> OpenableReports::find(std::string_view text) const {
  // The transparent std::less<> lets a string_view look up keys without building a std::string.
  auto it = files_.find(text);
  if (it == files_.end()) {
    return Error{"not allowed to open " + std::string(text) + ": only the report files of this session can be opened",
                 {}};
  }
  return it->second;
}

}  // namespace brimvale
