#include "command.h"

#include <optional>
#include <utility>

#include "brimvale/text.h"
#include "request.h"

namespace brimvale {

namespace {

constexpr std::string_view kStruct = "struct ScanIn";

Error invalid_type(const json::Value& v, std::string_view expected) {
  return Error{"invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected), {}};
}

Result<std::vector<std::filesystem::path>> read_paths(const json::Value& v) {
  if (v.kind != json::Kind::array) return invalid_type(v, "a sequence");
  std::vector<std::filesystem::path> out;
  out.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    if (item.kind != json::Kind::string) return invalid_type(item, "path string");
    out.push_back(path_from_utf8(item.string));
  }
  return out;
}

Result<std::vector<std::string>> read_strings(const json::Value& v) {
  if (v.kind != json::Kind::array) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    if (item.kind != json::Kind::string) return invalid_type(item, "a string");
    out.push_back(item.string);
  }
  return out;
}

Result<bool> read_bool(const json::Value& v) {
  if (v.kind != json::Kind::boolean) return invalid_type(v, "a boolean");
  return v.boolean;
}

Result<std::string> read_string(const json::Value& v) {
  if (v.kind != json::Kind::string) return invalid_type(v, "a string");
  return v.string;
}

// The four fields in declaration order, each filled once.
struct Fields {
  std::optional<std::vector<std::filesystem::path>> paths;
  std::optional<bool> stores;
  std::optional<std::vector<std::string>> pfx_passwords;
  std::optional<std::string> hostnames;

  // Reads field `index` (0..3) from v; fails on a wrong type.
  Status read(int index, const json::Value& v) {
    switch (index) {
      case 0: {
        auto r = read_paths(v);
        if (!r.ok()) return r.error();
        paths = std::move(r.value());
        break;
      }
      case 1: {
        auto r = read_bool(v);
        if (!r.ok()) return r.error();
        stores = r.value();
        break;
      }
      case 2: {
        auto r = read_strings(v);
        if (!r.ok()) return r.error();
        pfx_passwords = std::move(r.value());
        break;
      }
      default: {
        auto r = read_string(v);
        if (!r.ok()) return r.error();
        hostnames = std::move(r.value());
        break;
      }
    }
    return ok_status();
  }

  bool has(int index) const {
    switch (index) {
      case 0:
        return paths.has_value();
      case 1:
        return stores.has_value();
      case 2:
        return pfx_passwords.has_value();
      default:
        return hostnames.has_value();
    }
  }

  ScanIn take() { return ScanIn{std::move(*paths), *stores, std::move(*pfx_passwords), std::move(*hostnames)}; }
};

constexpr std::string_view kFieldNames[] = {"paths", "stores", "pfx_passwords", "hostnames"};

int field_index(std::string_view key) {
  for (int i = 0; i < 4; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return -1;
}

}  // namespace

Result<ScanIn> read_scan_in(const json::Value& input) {
  Fields f;
  if (input.kind == json::Kind::array) {
    const auto& items = input.items;
    for (int i = 0; i < 4; ++i) {
      if (static_cast<std::size_t>(i) >= items.size()) {
        return Error{"invalid length " + std::to_string(items.size()) + ", expected " + std::string(kStruct) +
                         " with 4 elements",
                     {}};
      }
      Status s = f.read(i, items[static_cast<std::size_t>(i)]);
      if (!s.ok()) return s.error();
    }
    if (items.size() > 4) {
      return Error{"invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", {}};
    }
    return f.take();
  }
  if (input.kind != json::Kind::object) return invalid_type(input, kStruct);
  std::optional<bool> probe;  // optional: absent means false
  for (const json::Member& m : input.members) {
    if (m.first == "probe") {
      if (probe) return Error{"duplicate field `probe`", {}};
      auto r = read_bool(m.second);
      if (!r.ok()) return r.error();
      probe = r.value();
      continue;
    }
    int index = field_index(m.first);
    if (index < 0) continue;  // other keys are ignored
    if (f.has(index)) return Error{"duplicate field `" + m.first + "`", {}};
    Status s = f.read(index, m.second);
    if (!s.ok()) return s.error();
  }
  for (int i = 0; i < 4; ++i) {
    if (!f.has(i)) return Error{"missing field `" + std::string(kFieldNames[i]) + "`", {}};
  }
  ScanIn in = f.take();
  in.probe = probe.value_or(false);
  return in;
}

Result<std::string> start_scan(const json::Value& args, std::shared_ptr<EventSink> sink, ScanJobSteps steps,
                               const PickedFolders* picked) {
  const std::string prefix = "invalid args `input` for command `start_scan`: ";
  const json::Value* input = args.kind == json::Kind::object ? args.find("input") : nullptr;
  if (input == nullptr) return Error{prefix + "command start_scan missing required key input", {}};
  Result<ScanIn> in = read_scan_in(*input);
  if (!in.ok()) return Error{prefix + in.error().message, {}};

  if (picked != nullptr) {
    for (std::filesystem::path& p : in->paths) {
      if (auto folder = picked->find(path_display_text(p))) p = std::move(*folder);
    }
  }
  std::vector<std::string> hostnames = split_hostnames(in->hostnames);
  // Probing the listed hosts is something to scan, too.
  const bool probes = in->probe && !hostnames.empty();
  Status checked = check_scan_paths(in->paths, in->stores || probes);
  if (!checked.ok()) return checked.error();

  ScanRequest request;
  request.paths = std::move(in->paths);
  request.stores = in->stores;
  request.pfx_passwords = std::move(in->pfx_passwords);
  request.hostnames = std::move(hostnames);
  request.probe = in->probe;

  Status started = start_scan_job(std::move(request), std::move(sink), std::move(steps));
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
