/*
 * Compares an earlier scan with the current one and reports renewals, new and gone certificates,
 * certificates whose locations moved, and findings raised or resolved. It then renders the report
 * as JSON. Certificates are matched by fingerprint and findings by key through Index, an
 * open-addressing table over record indices. find_superseded decides which earlier certificate a
 * new one replaced. The findings half may run on a second thread while certificates are matched;
 * it reads only inputs and writes its own vectors. Changes are emitted in a fixed order: renewals,
 * new, gone, moved, findings raised, findings resolved.
 */
#include "brimvale/report/changes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "base/work_pool.h"
#include "brimvale/base/json_stream.h"
#include "brimvale/base/json_writer.h"
#include "brimvale/base/mapped_memory.h"
#include "brimvale/judge/superseded.h"

namespace brimvale {
namespace {

// Records by a key: open addressing over their indices, a few bytes per
// record where a node-based map takes tens. `key_of(i)` gives record i's key.
template <typename KeyOf, typename Hash>
class Index {
 public:
  using Key = decltype(std::declval<KeyOf>()(std::size_t{0}));

  // The table size is a power of two, at least 16 and at least twice the record count, so it is at
  // most half full and every probe ends. For example, 20 records give 64 slots. Each slot holds
  // the index of the first record with its key. A later equal key lands on that slot and records
  // that index in first_.
  Index(std::size_t count, KeyOf key_of, Hash hash = Hash()) : key_of_(key_of), hash_(hash) {
    std::size_t n = 16;
    while (n < count * 2) n *= 2;
    slots_.assign(n, kEmpty);
    first_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t s = slot_of(key_of_(i));
      if (slots_[s] == kEmpty) slots_[s] = static_cast<std::uint32_t>(i);  // the first of equals
      first_[i] = slots_[s];
    }
  }
  // The first record with the same key as record i.
  std::size_t first_of(std::size_t i) const { return first_[i]; }
  // The index of the first record with that key, or kNotSuperseded.
  std::size_t find(const Key& key) const {
    // kNotSuperseded doubles as the not-found value, so callers test against the same constant
    // they use for find_superseded's results.
    const std::uint32_t at = slots_[slot_of(key)];
    return at == kEmpty ? kNotSuperseded : at;
  }
  bool contains(const Key& key) const { return find(key) != kNotSuperseded; }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  // The slot holding that key, or the empty one where it would go.
  std::size_t slot_of(const Key& key) const {
    const std::size_t mask = slots_.size() - 1;
    // Linear probing starts from the hash's low bits; the mask works because the size is a power
    // of two. The probe stops at the key or at the first empty slot.
    for (std::size_t s = hash_(key) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == kEmpty || key_of_(slots_[s]) == key) return s;
    }
  }
  KeyOf key_of_;
  Hash hash_;
  MappedList<std::uint32_t> slots_;
  MappedList<std::uint32_t> first_;
};

// Hash is given by the caller, while KeyOf, a lambda type, is deduced.
template <typename Hash, typename KeyOf>
Index<KeyOf, Hash> index_of(std::size_t count, KeyOf key_of) {
  return Index<KeyOf, Hash>(count, key_of);
}

// The first location stands for the certificate; with no locations, location stays empty.
Change cert_change(ChangeKind kind, const CertRecord& c) {
  Change ch;
  ch.kind = kind;
  ch.fingerprint = c.fingerprint;
  ch.name = display_name(c);
  ch.not_after = c.not_after;
  if (!c.locations.empty()) ch.location = c.locations.front();
  return ch;
}

// The same as above for a record of the earlier scan, whose locations are read through the scan.
Change cert_change(ChangeKind kind, const EarlierScan& s, const EarlierScan::Cert& c) {
  Change ch;
  ch.kind = kind;
  ch.fingerprint = c.fingerprint;
  ch.name = display_name(c);
  ch.not_after = c.not_after;
  if (c.locations_count != 0) ch.location = s.locations(c).front();
  return ch;
}

using FindingKey = std::tuple<FindingKind, std::string_view, std::string_view>;

// Detail and severity are left out of the key, so a finding whose text changes, such as the days
// left to expiry, stays the same finding. A missing fingerprint keys as an empty view.
FindingKey key_of(const Finding& f) {
  return {f.kind, f.subject, f.fingerprint ? std::string_view(*f.fingerprint) : std::string_view()};
}
FindingKey key_of(const EarlierScan::Finding& f) { return {f.kind, f.subject, f.fingerprint.value_or("")}; }

template <typename AnyFinding>
Change finding_change(ChangeKind kind, const AnyFinding& f) {
  Change ch;
  ch.kind = kind;
  if (f.fingerprint) ch.fingerprint = *f.fingerprint;
  ch.name = f.subject;
  ch.finding_kind = f.kind;
  ch.severity = f.severity;
  ch.detail = f.detail;
  return ch;
}

struct FindingKeyHash {
  // Mixes both texts and the kind. Equal keys give equal hashes, which is all the table needs.
  std::size_t operator()(const FindingKey& k) const {
    const std::hash<std::string_view> h;
    return h(std::get<1>(k)) * 31 + h(std::get<2>(k)) * 7 + static_cast<std::size_t>(std::get<0>(k));
  }
};

}  // namespace

// These texts become the change member of the JSON. A value outside the switch gives an empty
// text.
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

ScanChanges compare_scans(const EarlierScan& previous, const ScanResult& current) {
  ScanChanges out;
  out.previous_scanned_at = previous.scanned_at;

  // Two halves that share nothing run side by side: what the earlier scan
  // says on its own and the findings; and matching the certificates.
  std::vector<std::size_t> superseded_before;
  std::vector<Change> raised, resolved;
  const auto earlier_half = [&] {
    // What already had a successor in the earlier scan was renewed then, not now.
    superseded_before = find_superseded(previous);
    // Each finding whose key the other scan lacks, once per key: the earlier
    // scan's findings by key, each marked when this scan has one of its key.
    const auto found_before =
        index_of<FindingKeyHash>(previous.findings.size(), [&](std::size_t i) { return key_of(previous.findings[i]); });
    // still[j] is set when the current scan has a finding with the key of earlier finding j, the
    // first of its key.
    MappedList<bool> still(previous.findings.size(), false);
    std::set<FindingKey> raised_keys;
    for (std::size_t i = 0; i < current.findings.size(); ++i) {
      const FindingKey k = key_of(current.findings[i]);
      if (const std::size_t at = found_before.find(k); at != kNotSuperseded) {
        still[at] = true;
      } else if (raised_keys.insert(k).second) {
        raised.push_back(finding_change(ChangeKind::finding_raised, current.findings[i]));
      }
    }
    for (std::size_t i = 0; i < previous.findings.size(); ++i) {
      // Only the first earlier finding of each key is checked, so duplicates resolve once.
      if (found_before.first_of(i) == i && !still[i]) {
        resolved.push_back(finding_change(ChangeKind::finding_resolved, previous.findings[i]));
      }
    }
  };

  // On a thread of its own where there is a second processor.
  std::thread earlier;
  if (default_worker_count() > 1) {
    try {
      earlier = std::thread(earlier_half);
    } catch (const std::system_error&) {
      // no thread to be had: the same work, in turn
    }
  }
  // If no thread was started, the half runs here before the certificate work. Either way it is
  // done before its results are read after the join below.
  if (!earlier.joinable()) earlier_half();

  using Hash = std::hash<std::string_view>;
  const auto before =
      index_of<Hash>(previous.certs.size(), [&](std::size_t i) { return previous.certs[i].fingerprint; });
  // Of each certificate of this scan, the earlier scan's of the same
  // fingerprint; of each of the earlier scan's (the first of equals), this
  // scan's first of the same fingerprint.
  constexpr std::uint32_t kNone = 0xffffffffu;
  // then[i] is the earlier index of current certificate i's fingerprint, or kNone. here[j] is the
  // first current certificate matching earlier record j, set only for the first of equal
  // fingerprints.
  MappedList<std::uint32_t> then(current.certs.size()), here(previous.certs.size(), kNone);
  for (std::size_t i = 0; i < current.certs.size(); ++i) {
    const std::size_t at = before.find(current.certs[i].fingerprint);
    then[i] = at == kNotSuperseded ? kNone : static_cast<std::uint32_t>(at);
    // Only the first current match is recorded, so duplicate fingerprints in this scan map to one.
    if (then[i] != kNone && here[at] == kNone) here[at] = static_cast<std::uint32_t>(i);
  }
  const auto is_new = [&](std::size_t i) { return then[i] == kNone; };
  // Looks up through the first earlier record of the same fingerprint, since only those have here
  // set; duplicates share its answer.
  const auto here_of = [&](std::size_t i) { return here[before.first_of(i)]; };
  // This scan's certificates, then the earlier scan's gone ones: only the
  // former may supersede.
  std::vector<std::size_t> gone;  // indices into previous.certs
  for (std::size_t i = 0; i < previous.certs.size(); ++i) {
    // gone fills in ascending order, which the lower_bound below relies on.
    if (here_of(i) == kNone) gone.push_back(i);
  }
  // Results are indexed like the certificates given: current certificates at 0 to size-1, then
  // gone[k] at size+k. With 3 current certificates and gone = {1, 4}, earlier record 4 is entry 4.
  const std::vector<std::size_t> superseded_now = find_superseded(current.certs, previous, gone, current.scanned_at);
  if (earlier.joinable()) earlier.join();
  std::vector<bool> renewing(current.certs.size(), false);  // new certificates that renewed one
  std::vector<bool> renewed(previous.certs.size(), false);
  std::vector<Change> renewals;
  for (std::size_t i = 0; i < previous.certs.size(); ++i) {
    // An earlier record already superseded inside the earlier scan is not renewed again now.
    if (superseded_before[i] != kNotSuperseded) continue;
    std::size_t at = kNotSuperseded;  // among those find_superseded was given
    if (const std::uint32_t now = here_of(i); now != kNone) {
      at = now;
    } else {
      // here_of(i) is kNone, so i is in gone, and its position there gives its entry among
      // find_superseded's inputs.
      const auto g = std::lower_bound(gone.begin(), gone.end(), i);
      at = current.certs.size() + static_cast<std::size_t>(g - gone.begin());
    }
    const std::size_t y = superseded_now[at];
    // A renewal needs a successor that is new to this scan; one present before was not renewed
    // now.
    if (y == kNotSuperseded || !is_new(y)) continue;
    renewed[i] = true;
    renewing[y] = true;
    Change ch = cert_change(ChangeKind::renewed, current.certs[y]);
    const EarlierScan::Cert& old = previous.certs[i];
    ch.replaced_fingerprint = old.fingerprint;
    ch.replaced_not_after = old.not_after;
    if (old.locations_count != 0) ch.replaced_location = previous.locations(old).front();
    renewals.push_back(std::move(ch));
  }
  out.counts.renewed = renewals.size();
  for (Change& ch : renewals) out.changes.push_back(std::move(ch));

  for (std::size_t i = 0; i < current.certs.size(); ++i) {
    // A new certificate that renewed one is already reported as the renewal.
    if (!is_new(i) || renewing[i]) continue;
    out.changes.push_back(cert_change(ChangeKind::new_cert, current.certs[i]));
    ++out.counts.new_certs;
  }
  for (std::size_t i : gone) {
    // A gone certificate replaced by a renewal is reported only as that renewal.
    if (renewed[i]) continue;
    out.changes.push_back(cert_change(ChangeKind::gone, previous, previous.certs[i]));
    ++out.counts.gone;
  }
  for (std::size_t i = 0; i < current.certs.size(); ++i) {
    if (is_new(i)) continue;
    const std::span<const std::string_view> was = previous.locations(previous.certs[then[i]]);
    const std::vector<std::string>& is = current.certs[i].locations;
    // When the lists are not equal in order, they are compared as sets, so a reordering alone is
    // no move.
    if (std::equal(was.begin(), was.end(), is.begin(), is.end())) continue;  // the common case, without building sets
    const std::set<std::string_view> was_set(was.begin(), was.end()), is_set(is.begin(), is.end());
    if (was_set == is_set) continue;
    Change ch = cert_change(ChangeKind::moved, current.certs[i]);
    // added keeps the current scan's order and removed keeps the earlier scan's.
    for (const std::string& l : is) {
      if (!was_set.contains(l)) ch.added.push_back(l);
    }
    for (std::string_view l : was) {
      if (!is_set.contains(l)) ch.removed.emplace_back(l);
    }
    out.changes.push_back(std::move(ch));
    ++out.counts.moved;
  }

  out.counts.findings_raised = raised.size();
  out.counts.findings_resolved = resolved.size();
  // Findings go after all certificate changes, raised ones before resolved ones.
  for (std::vector<Change>* part : {&raised, &resolved}) {
    for (Change& ch : *part) out.changes.push_back(std::move(ch));
  }
  return out;
}

ScanChanges compare_scans(const ScanResult& previous, const ScanResult& current) {
  return compare_scans(EarlierScan::of(previous), current);
}

void write_change_counts(JsonWriter& w, const ChangeCounts& n) {
  w.begin_object();
  // Members are written in this fixed order whatever the counts are.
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
  // A change without a fingerprint, such as a finding with no certificate, writes null.
  if (c.fingerprint.empty()) {
    w.null();
  } else {
    w.string(c.fingerprint);
  }
  w.key("name");
  w.string(c.name);
  // Finding changes carry kind, severity and detail; certificate changes carry expiry and location
  // instead.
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
  // A long list is not copied as it grows: each change takes about this
  // much besides its texts (members, indentation).
  constexpr std::size_t kChangeBytes = 320;
  // For example, a 3-byte request and 10 changes with 100 bytes of text each reserve 512 + 3 + 10
  // × (320 + 100) = 4715 bytes.
  std::size_t bytes = 512 + f.request.size();
  if (f.changes) {
    for (const Change& c : f.changes->changes) {
      bytes += kChangeBytes + c.fingerprint.size() + c.name.size() + c.location.size() + c.detail.size() +
               c.replaced_fingerprint.size() + c.replaced_location.size();
      for (const std::string& l : c.added) bytes += l.size() + 16;
      for (const std::string& l : c.removed) bytes += l.size() + 16;
    }
  }
  w.buffer().reserve(bytes);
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
  // A reason is written only when there is no comparison and a reason was given; otherwise it is
  // null.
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
  // With no comparison the array is written empty, not left out.
  if (f.changes) {
    for (const Change& c : f.changes->changes) write_change(w, c);
  }
  w.end_array();
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

// The callback stops after the first member, so the rest of a large file is never parsed. The
// request stays empty when that member is not a string named request or the text is not an object,
// and the read's result is ignored.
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
