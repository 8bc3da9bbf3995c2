#include "command.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "brimvale/base/text.h"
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

// ScanIn's fields as they are read, each at most once.
struct Fields {
  std::optional<std::vector<std::filesystem::path>> paths;
  std::optional<bool> stores;
  std::optional<std::vector<std::string>> pfx_passwords;
  std::optional<std::string> hostnames;

  ScanIn take() { return ScanIn{std::move(*paths), *stores, std::move(*pfx_passwords), std::move(*hostnames)}; }
};

// One field of ScanIn: its name, how it is read (failing on a wrong type)
// and whether it has been.
struct Field {
  std::string_view name;
  Status (*read)(const json::Value& v, Fields& into);
  bool (*given)(const Fields& f);
};

template <auto member, auto reader>
Status read_field(const json::Value& v, Fields& into) {
  auto r = reader(v);
  if (!r.ok()) return r.error();
  into.*member = std::move(r.value());
  return ok_status();
}

template <auto member>
bool field_given(const Fields& f) {
  return (f.*member).has_value();
}

template <auto member, auto reader>
constexpr Field field(std::string_view name) {
  return Field{name, read_field<member, reader>, field_given<member>};
}

// In declaration order: the order of the array form, and the order in which
// a missing field is reported.
constexpr Field kFields[] = {
    field<&Fields::paths, read_paths>("paths"),
    field<&Fields::stores, read_bool>("stores"),
    field<&Fields::pfx_passwords, read_strings>("pfx_passwords"),
    field<&Fields::hostnames, read_string>("hostnames"),
};
constexpr std::size_t kFieldCount = std::size(kFields);

const Field* field_named(std::string_view name) {
  for (const Field& f : kFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

Result<ScanIn> read_scan_in(const json::Value& input) {
  Fields f;
  if (input.kind == json::Kind::array) {
    const auto& items = input.items;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (i >= items.size()) {
        return Error{"invalid length " + std::to_string(items.size()) + ", expected " + std::string(kStruct) +
                         " with " + std::to_string(kFieldCount) + " elements",
                     {}};
      }
      Status s = kFields[i].read(items[i], f);
      if (!s.ok()) return s.error();
    }
    if (items.size() > kFieldCount) {
      return Error{"invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", {}};
    }
    return f.take();
  }
  if (input.kind != json::Kind::object) return invalid_type(input, kStruct);
  // The optional booleans: absent means false.
  struct Optional {
    std::string_view name;
    std::optional<bool> value;
  } optional[] = {{"probe", {}}, {"follow_links", {}}, {"all_formats", {}}};
  for (const json::Member& m : input.members) {
    auto opt =
        std::find_if(std::begin(optional), std::end(optional), [&](const Optional& o) { return o.name == m.name; });
    if (opt != std::end(optional)) {
      if (opt->value) return Error{"duplicate field `" + m.name + "`", {}};
      auto r = read_bool(m.value);
      if (!r.ok()) return r.error();
      opt->value = r.value();
      continue;
    }
    const Field* known = field_named(m.name);
    if (known == nullptr) continue;  // other keys are ignored
    if (known->given(f)) return Error{"duplicate field `" + m.name + "`", {}};
    Status s = known->read(m.value, f);
    if (!s.ok()) return s.error();
  }
  for (const Field& expected : kFields) {
    if (!expected.given(f)) return Error{"missing field `" + std::string(expected.name) + "`", {}};
  }
  ScanIn in = f.take();
  in.probe = optional[0].value.value_or(false);
  in.follow_links = optional[1].value.value_or(false);
  in.all_formats = optional[2].value.value_or(false);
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
  request.follow_links = in->follow_links;
  request.all_formats = in->all_formats;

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
