#include "brimvale/report/scan_json_read.h"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "brimvale/base/json_stream.h"
#include "brimvale/base/os_error.h"

namespace brimvale {
namespace {

Error not_scan_json(const std::string& why) { return Error{"not a scan.json of this version: " + why, {}}; }

std::optional<std::int64_t> integer_of(const json::Value& v) {
  if (v.kind == json::Kind::integer) return v.integer;
  if (v.kind == json::Kind::uinteger && v.uinteger <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.uinteger);
  }
  return std::nullopt;
}

// The value's texts are moved out: each value is read once.
json::Value* member(json::Value& v, std::string_view name) { return const_cast<json::Value*>(v.find(name)); }

bool strings_of(json::Value* v, std::vector<std::string>& out) {
  if (v == nullptr || v->kind != json::Kind::array) return false;
  out.reserve(out.size() + v->items.size());
  for (json::Value& item : v->items) {
    if (item.kind != json::Kind::string) return false;
    out.push_back(std::move(item.string));
  }
  return true;
}

bool string_of(json::Value* v, std::string& out) {
  if (v == nullptr || v->kind != json::Kind::string) return false;
  out = std::move(v->string);
  return true;
}

Result<CertRecord> cert_of(json::Value& v) {
  if (v.kind != json::Kind::object) return not_scan_json("a certificate that is not an object");
  CertRecord c;
  const json::Value* nb = v.find("not_before");
  const json::Value* na = v.find("not_after");
  std::optional<std::int64_t> not_before = nb ? integer_of(*nb) : std::nullopt;
  std::optional<std::int64_t> not_after = na ? integer_of(*na) : std::nullopt;
  if (!string_of(member(v, "fingerprint"), c.fingerprint) || !string_of(member(v, "subject"), c.subject) ||
      !string_of(member(v, "common_name"), c.common_name) || !not_before || !not_after ||
      !strings_of(member(v, "sans"), c.sans) || !strings_of(member(v, "locations"), c.locations)) {
    return not_scan_json("a certificate without its fields");
  }
  c.not_before = *not_before;
  c.not_after = *not_after;
  return c;
}

Result<Finding> finding_of_json(json::Value& v) {
  if (v.kind != json::Kind::object) return not_scan_json("a finding that is not an object");
  Finding f;
  std::string severity, kind;
  if (!string_of(member(v, "severity"), severity) || !string_of(member(v, "kind"), kind) ||
      !string_of(member(v, "subject"), f.subject) || !string_of(member(v, "detail"), f.detail)) {
    return not_scan_json("a finding without its fields");
  }
  const std::optional<FindingKind> k = finding_kind_named(kind);
  if (!k) return not_scan_json("a finding of an unknown kind");
  f.kind = *k;
  bool known = false;
  for (Severity s : {Severity::high, Severity::medium, Severity::info}) {
    if (severity == severity_name(s)) {
      f.severity = s;
      known = true;
    }
  }
  if (!known) return not_scan_json("a finding of an unknown severity");
  if (json::Value* fp = member(v, "fingerprint"); fp != nullptr && fp->kind == json::Kind::string) {
    f.fingerprint = std::move(fp->string);
  } else if (fp == nullptr || fp->kind != json::Kind::null) {
    return not_scan_json("a finding without its fields");
  }
  return f;
}

}  // namespace

Result<ScanResult> read_scan_json(std::istream& in, std::uintmax_t size) {
  ScanResult r;
  // A certificate takes well over this in scan.json (its fingerprint alone
  // is 80 bytes with its name); findings take more than half of it.
  constexpr std::uintmax_t kCertBytes = 512, kFindingBytes = 256;
  if (size <= kScanJsonReadLimit) {
    r.certs.reserve(static_cast<std::size_t>(size / kCertBytes));
    r.findings.reserve(static_cast<std::size_t>(size / kFindingBytes));
  }
  bool have_time = false, have_certs = false, have_findings = false;
  const auto streamed = [](std::string_view name) { return name == "certs" || name == "findings"; };
  Status read = json::read_object_streamed(
      in, streamed, [&](const std::string& name, json::Value&& v, bool item) -> Result<json::Next> {
        if (name == "scanned_at") {
          std::optional<std::int64_t> t = integer_of(v);
          if (!t) return not_scan_json("scanned_at is not a time");
          r.scanned_at = *t;
          have_time = true;
        } else if (name == "sources") {
          if (!strings_of(&v, r.sources)) return not_scan_json("sources is not a list of texts");
        } else if (name == "certs") {
          have_certs = true;
          if (!item) {
            if (v.kind != json::Kind::array) return not_scan_json("certs is not a list");
            return json::Next::more;  // its items follow
          }
          Result<CertRecord> c = cert_of(v);
          if (!c.ok()) return c.error();
          r.certs.push_back(std::move(*c));
        } else if (name == "findings") {
          have_findings = true;
          if (!item) {
            if (v.kind != json::Kind::array) return not_scan_json("findings is not a list");
            return json::Next::more;
          }
          Result<Finding> f = finding_of_json(v);
          if (!f.ok()) return f.error();
          r.findings.push_back(std::move(*f));
        }
        return json::Next::more;
      });
  if (!read.ok()) return read.error();
  if (!have_time || !have_certs || !have_findings) return not_scan_json("scanned_at, certs or findings missing");
  return r;
}

Result<ScanResult> read_scan_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path file = path;
  if (std::filesystem::is_directory(path, ec)) file = path / "scan.json";
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Error{os_error_message(ec.value()), {}};
  if (size > kScanJsonReadLimit) return Error{"too large (" + std::to_string(size) + " bytes)", {}};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"cannot be opened", {}};
  return read_scan_json(in, size);
}

}  // namespace brimvale
