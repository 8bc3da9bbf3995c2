#include "command.h"

#include <string>
#include <utility>

#include "brimvale/base/text.h"
#include "request.h"
#include "scan_options.h"

namespace brimvale {

Result<std::string> start_scan(const json::Value& args, std::shared_ptr<EventSink> sink, ScanJobSteps steps,
                               const PickedFolders* picked) {
  const std::string prefix = "invalid args `input` for command `start_scan`: ";
  const json::Value* input = args.kind == json::Kind::object ? args.find("input") : nullptr;
  if (input == nullptr) return Error{prefix + "command start_scan missing required key input", {}};
  Result<ScanRequest> request = read_scan_input(*input);
  if (!request.ok()) return Error{prefix + request.error().message, {}};

  if (picked != nullptr) {
    for (std::filesystem::path& p : request->paths) {
      if (auto folder = picked->find(path_display_text(p))) p = std::move(*folder);
    }
  }
  // Probing the listed hosts is something to scan, too.
  const bool probes = request->probe && !request->hostnames.empty();
  Status checked = check_scan_paths(request->paths, request->stores || probes);
  if (!checked.ok()) return checked.error();

  Status started = start_scan_job(std::move(*request), std::move(sink), std::move(steps));
  if (!started.ok()) return started.error();
  return std::string("null");
}

Result<std::string> invoke_command(std::string_view name, const json::Value& args, std::shared_ptr<EventSink> sink,
                                   const PickedFolders* picked) {
  if (name == "start_scan") return start_scan(args, std::move(sink), {}, picked);
  return Error{"Command " + std::string(name) + " not allowed by ACL", {}};
}

void OpenableReports::add(const ReportPaths& paths) {
  files_[path_display_text(paths.report)] = paths.report;
  files_[path_display_text(paths.csv)] = paths.csv;
}

Result<std::filesystem::path> OpenableReports::find(std::string_view text) const {
  auto it = files_.find(text);
  if (it == files_.end()) {
    return Error{"not allowed to open " + std::string(text) + ": only the report files of this session can be opened",
                 {}};
  }
  return it->second;
}

}  // namespace brimvale
