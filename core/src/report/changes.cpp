#include "brimvale/report/changes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "brimvale/base/json_stream.h"
#include "brimvale/base/json_writer.h"
#include "brimvale/judge/superseded.h"

namespace brimvale {
namespace {

// Certificates by fingerprint: open addressing over their indices, a few
// bytes per certificate where a node-based map takes tens.
class Index {
 public:
  explicit Index(const std::vector<CertRecord>& certs) : certs_(certs) {
    std::size_t n = 16;
    while (n < certs.size() * 2) n *= 2;
    slots_.assign(n, kEmpty);
    for (std::size_t i = 0; i < certs.size(); ++i) {
      std::size_t s = slot_of(certs[i].fingerprint);
      if (slots_[s] == kEmpty) slots_[s] = static_cast<std::uint32_t>(i);  // the first of equals
    }
  }
  // The index of the first certificate with that fingerprint, or kNotSuperseded.
  std::size_t find(std::string_view fingerprint) const {
    const std::uint32_t at = slots_[slot_of(fingerprint)];
    return at == kEmpty ? kNotSuperseded : at;
  }
  bool contains(std::string_view fingerprint) const { return find(fingerprint) != kNotSuperseded; }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  // The slot holding that fingerprint, or the empty one where it would go.
  std::size_t slot_of(std::string_view fingerprint) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = std::hash<std::string_view>{}(fingerprint)&mask;; s = (s + 1) & mask) {
      if (slots_[s] == kEmpty || certs_[slots_[s]].fingerprint == fingerprint) return s;
    }
  }
  const std::vector<CertRecord>& certs_;
  std::vector<std::uint32_t> slots_;
};

Change cert_change(ChangeKind kind, const CertRecord& c) {
  Change ch;
  ch.kind = kind;
  ch.fingerprint = c.fingerprint;
  ch.name = display_name(c);
  ch.not_after = c.not_after;
  if (!c.locations.empty()) ch.location = c.locations.front();
  return ch;
}

using FindingKey = std::tuple<FindingKind, std::string_view, std::string_view>;

FindingKey key_of(const Finding& f) {
  return {f.kind, f.subject, f.fingerprint ? std::string_view(*f.fingerprint) : std::string_view()};
}

Change finding_change(ChangeKind kind, const Finding& f) {
  Change ch;
  ch.kind = kind;
  ch.fingerprint = f.fingerprint.value_or("");
  ch.name = f.subject;
  ch.finding_kind = f.kind;
  ch.severity = f.severity;
  ch.detail = f.detail;
  return ch;
}

}  // namespace

const char* change_kind_name(ChangeKind k) {
  switch (k) {
    case ChangeKind::renewed:
      return "renewed";
    case ChangeKind::new_cert:
      return "new";
    case ChangeKind::gone:
      return "gone";
    case ChangeKind::moved:
      return "moved";
    case ChangeKind::finding_raised:
      return "finding-raised";
    case ChangeKind::finding_resolved:
      return "finding-resolved";
  }
  return "";
}

ScanChanges compare_scans(const ScanResult& previous, const ScanResult& current) {
  ScanChanges out;
  out.previous_scanned_at = previous.scanned_at;
  const Index before(previous.certs);
  const Index now(current.certs);
  const auto is_new = [&](std::size_t i) { return !before.contains(current.certs[i].fingerprint); };

  // What already had a successor in the earlier scan was renewed then, not now.
  const std::vector<std::size_t> superseded_before = find_superseded(previous.certs, previous.scanned_at);
  // This scan's certificates, then the earlier scan's gone ones: only the
  // former may supersede.
  std::vector<const CertRecord*> all;
  all.reserve(current.certs.size());
  for (const CertRecord& c : current.certs) all.push_back(&c);
  std::vector<std::size_t> gone;  // indices into previous.certs
  for (std::size_t i = 0; i < previous.certs.size(); ++i) {
    if (!now.contains(previous.certs[i].fingerprint)) {
      gone.push_back(i);
      all.push_back(&previous.certs[i]);
    }
  }
  const std::vector<std::size_t> superseded_now = find_superseded(all, current.scanned_at, current.certs.size());

  std::vector<bool> renewing(current.certs.size(), false);  // new certificates that renewed one
  std::vector<bool> renewed(previous.certs.size(), false);
  std::vector<Change> renewals;
  for (std::size_t i = 0; i < previous.certs.size(); ++i) {
    if (superseded_before[i] != kNotSuperseded) continue;
    std::size_t at = kNotSuperseded;  // in `all`
    if (const std::size_t here = now.find(previous.certs[i].fingerprint); here != kNotSuperseded) {
      at = here;
    } else {
      const auto g = std::lower_bound(gone.begin(), gone.end(), i);
      at = current.certs.size() + static_cast<std::size_t>(g - gone.begin());
    }
    const std::size_t y = superseded_now[at];
    if (y == kNotSuperseded || !is_new(y)) continue;
    renewed[i] = true;
    renewing[y] = true;
    Change ch = cert_change(ChangeKind::renewed, current.certs[y]);
    const CertRecord& old = previous.certs[i];
    ch.replaced_fingerprint = old.fingerprint;
    ch.replaced_not_after = old.not_after;
    if (!old.locations.empty()) ch.replaced_location = old.locations.front();
    renewals.push_back(std::move(ch));
  }
  out.counts.renewed = renewals.size();
  for (Change& ch : renewals) out.changes.push_back(std::move(ch));

  for (std::size_t i = 0; i < current.certs.size(); ++i) {
    if (!is_new(i) || renewing[i]) continue;
    out.changes.push_back(cert_change(ChangeKind::new_cert, current.certs[i]));
    ++out.counts.new_certs;
  }
  for (std::size_t i : gone) {
    if (renewed[i]) continue;
    out.changes.push_back(cert_change(ChangeKind::gone, previous.certs[i]));
    ++out.counts.gone;
  }
  for (std::size_t i = 0; i < current.certs.size(); ++i) {
    const std::size_t then = before.find(current.certs[i].fingerprint);
    if (then == kNotSuperseded) continue;
    const std::vector<std::string>& was = previous.certs[then].locations;
    const std::vector<std::string>& is = current.certs[i].locations;
    if (was == is) continue;  // the common case, without building sets
    const std::set<std::string_view> was_set(was.begin(), was.end()), is_set(is.begin(), is.end());
    if (was_set == is_set) continue;
    Change ch = cert_change(ChangeKind::moved, current.certs[i]);
    for (const std::string& l : is) {
      if (!was_set.contains(l)) ch.added.push_back(l);
    }
    for (const std::string& l : was) {
      if (!is_set.contains(l)) ch.removed.push_back(l);
    }
    out.changes.push_back(std::move(ch));
    ++out.counts.moved;
  }

  // Sorted keys, searched; and the keys already reported, so that each is
  // reported once.
  const auto keys_of = [](const std::vector<Finding>& findings) {
    std::vector<FindingKey> keys;
    keys.reserve(findings.size());
    for (const Finding& f : findings) keys.push_back(key_of(f));
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  const auto report = [&](const std::vector<Finding>& findings, const std::vector<FindingKey>& other, ChangeKind kind,
                          std::uint64_t& count) {
    std::set<FindingKey> reported;
    for (const Finding& f : findings) {
      const FindingKey k = key_of(f);
      if (std::binary_search(other.begin(), other.end(), k) || !reported.insert(k).second) continue;
      out.changes.push_back(finding_change(kind, f));
      ++count;
    }
  };
  {
    const std::vector<FindingKey> found_before = keys_of(previous.findings);
    report(current.findings, found_before, ChangeKind::finding_raised, out.counts.findings_raised);
  }
  {
    const std::vector<FindingKey> found_now = keys_of(current.findings);
    report(previous.findings, found_now, ChangeKind::finding_resolved, out.counts.findings_resolved);
  }
  return out;
}

void write_change_counts(JsonWriter& w, const ChangeCounts& n) {
  w.begin_object();
  const std::pair<const char*, std::uint64_t> counts[] = {{"new", n.new_certs},
                                                          {"renewed", n.renewed},
                                                          {"gone", n.gone},
                                                          {"moved", n.moved},
                                                          {"findings_raised", n.findings_raised},
                                                          {"findings_resolved", n.findings_resolved}};
  for (const auto& [name, value] : counts) {
    w.key(name);
    w.unsigned_integer(value);
  }
  w.end_object();
}

void write_change(JsonWriter& w, const Change& c) {
  w.begin_object();
  w.key("change");
  w.string(change_kind_name(c.kind));
  w.key("fingerprint");
  if (c.fingerprint.empty()) {
    w.null();
  } else {
    w.string(c.fingerprint);
  }
  w.key("name");
  w.string(c.name);
  const bool finding = c.kind == ChangeKind::finding_raised || c.kind == ChangeKind::finding_resolved;
  if (finding) {
    w.key("kind");
    w.string(finding_kind_name(c.finding_kind));
    w.key("severity");
    w.string(severity_name(c.severity));
    w.key("detail");
    w.string(c.detail);
  } else {
    w.key("not_after");
    w.integer(c.not_after);
    w.key("location");
    w.string(c.location);
  }
  if (c.kind == ChangeKind::renewed) {
    w.key("replaced");
    w.begin_object();
    w.key("fingerprint");
    w.string(c.replaced_fingerprint);
    w.key("not_after");
    w.integer(c.replaced_not_after);
    w.key("location");
    w.string(c.replaced_location);
    w.end_object();
  }
  if (c.kind == ChangeKind::moved) {
    w.key("added");
    w.begin_array();
    for (const std::string& l : c.added) w.string(l);
    w.end_array();
    w.key("removed");
    w.begin_array();
    for (const std::string& l : c.removed) w.string(l);
    w.end_array();
  }
  w.end_object();
}

std::string render_changes_json(const ChangesFile& f) {
  JsonWriter w(/*pretty=*/true);
  w.begin_object();
  w.key("request");
  w.string(f.request);
  w.key("previous");
  if (f.previous) {
    w.string(*f.previous);
  } else {
    w.null();
  }
  w.key("previous_scanned_at");
  if (f.changes) {
    w.integer(f.changes->previous_scanned_at);
  } else {
    w.null();
  }
  w.key("reason");
  if (f.changes || f.no_comparison.empty()) {
    w.null();
  } else {
    w.string(f.no_comparison);
  }
  w.key("counts");
  if (f.changes) {
    write_change_counts(w, f.changes->counts);
  } else {
    w.null();
  }
  w.key("changes");
  w.begin_array();
  if (f.changes) {
    for (const Change& c : f.changes->changes) write_change(w, c);
  }
  w.end_array();
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

std::string read_changes_request(std::istream& in) {
  std::string request;
  const auto none = [](std::string_view) { return false; };
  (void)json::read_object_streamed(in, none, [&](const std::string& name, json::Value&& v, bool) -> Result<json::Next> {
    if (name == "request" && v.kind == json::Kind::string) request = std::move(v.string);
    return json::Next::stop;  // the request is the first member
  });
  return request;
}

}  // namespace brimvale
