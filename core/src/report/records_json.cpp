/*
 * Turns scan records into JSON through one table per record type, where each table entry pairs a
 * key with a small function that writes that member's value. write_members walks a table either in
 * its own order or in key-name order, and skips members whose present check fails. The four
 * write_json overloads each hand their record to its table; the ScanResult table calls back into
 * the other overloads for its nested certificates, findings and counts, passing the sorted flag
 * down. render_json_dump sizes the output buffer from the record texts and then writes the whole
 * result in table order with a pretty writer.
 */
#include "brimvale/report/records_json.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace brimvale {

namespace {

// One JSON member of a record of type T: its key, the function that writes its value, and an
// optional presence check; a null check means the member is written for every record.
template <typename T>
struct Member {
  std::string_view name;
  // The sorted flag is handed on so that nested records use the same key order as the record
  // holding them.
  void (*write)(JsonWriter&, const T&, bool sorted);
  // For a member that not every record has: whether this one has it.
  bool (*present)(const T&) = nullptr;
};

// Writes the list as a JSON array of strings; an empty vector gives an empty array.
void strings(JsonWriter& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}

// Writes the members in table order or in name order; the name order is
// worked out once per record type.
template <typename T, std::size_t N>
void write_members(JsonWriter& w, const T& v, bool sorted, const std::array<Member<T>, N>& table) {
  // Built on the first call for each (T, N) pair and kept from then on. Each pair is used with
  // only one table, and the names within a table are distinct, so the order is fixed. For example,
  // sorting "not_before" and "not_after" puts "not_after" first, because the comparison is
  // bytewise.
  static const std::array<std::size_t, N> by_name = [&] {
    std::array<std::size_t, N> idx{};
    for (std::size_t i = 0; i < N; ++i) idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return table[a].name < table[b].name; });
    return idx;
  }();
  w.begin_object();
  for (std::size_t i = 0; i < N; ++i) {
    // Maps the output position to a table index, so a sorted and an unsorted call visit the same
    // entries.
    const auto& m = table[sorted ? by_name[i] : i];
    // A member that is absent is skipped entirely, key included. This differs from a finding's
    // fingerprint, which is always keyed and written as null when it is missing.
    if (m.present != nullptr && !m.present(v)) continue;
    w.key(m.name);
    m.write(w, v, sorted);
  }
  w.end_object();
}

using C = CertRecord;
// Only key_locations has a presence check. Its writer dereferences the optional, which relies on
// write_members calling present before write.
constexpr std::array<Member<C>, 15> kCert{{
    {"fingerprint", [](JsonWriter& w, const C& c, bool) { w.string(c.fingerprint); }},
    {"subject", [](JsonWriter& w, const C& c, bool) { w.string(c.subject); }},
    {"issuer", [](JsonWriter& w, const C& c, bool) { w.string(c.issuer); }},
    {"common_name", [](JsonWriter& w, const C& c, bool) { w.string(c.common_name); }},
    {"serial", [](JsonWriter& w, const C& c, bool) { w.string(c.serial); }},
    {"not_before", [](JsonWriter& w, const C& c, bool) { w.integer(c.not_before); }},
    {"not_after", [](JsonWriter& w, const C& c, bool) { w.integer(c.not_after); }},
    {"sig_alg", [](JsonWriter& w, const C& c, bool) { w.string(c.sig_alg); }},
    {"key_alg", [](JsonWriter& w, const C& c, bool) { w.string(c.key_alg); }},
    {"key_bits", [](JsonWriter& w, const C& c, bool) { w.unsigned_integer(c.key_bits); }},
    {"is_ca", [](JsonWriter& w, const C& c, bool) { w.boolean(c.is_ca); }},
    {"self_signed", [](JsonWriter& w, const C& c, bool) { w.boolean(c.self_signed); }},
    {"sans", [](JsonWriter& w, const C& c, bool) { strings(w, c.sans); }},
    {"locations", [](JsonWriter& w, const C& c, bool) { strings(w, c.locations); }},
    {"key_locations", [](JsonWriter& w, const C& c, bool) { strings(w, *c.key_locations); },
     [](const C& c) { return c.key_locations.has_value(); }},
}};

using F = Finding;
constexpr std::array<Member<F>, 5> kFinding{{
    {"severity", [](JsonWriter& w, const F& f, bool) { w.string(severity_name(f.severity)); }},
    {"kind", [](JsonWriter& w, const F& f, bool) { w.string(finding_kind_name(f.kind)); }},
    {"subject", [](JsonWriter& w, const F& f, bool) { w.string(f.subject); }},
    {"detail", [](JsonWriter& w, const F& f, bool) { w.string(f.detail); }},
    {"fingerprint",
     [](JsonWriter& w, const F& f, bool) {
       // A missing fingerprint keeps its key and is written as null, so every finding object has
       // all five keys.
       if (f.fingerprint)
         w.string(*f.fingerprint);
       else
         w.null();
     }},
}};

using N = Counts;
constexpr std::array<Member<N>, 10> kCounts{{
    {"certs", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.certs); }},
    {"expired", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.expired); }},
    {"expiring_30", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.expiring_30); }},
    {"expiring_90", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.expiring_90); }},
    {"ok", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.ok); }},
    {"findings_high", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.findings_high); }},
    {"findings_medium", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.findings_medium); }},
    {"findings_info", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.findings_info); }},
    {"sources_scanned", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.sources_scanned); }},
    {"files_looked_at", [](JsonWriter& w, const N& n, bool) { w.unsigned_integer(n.files_looked_at); }},
}};

using R = ScanResult;
// The three list and object members write nested records through the write_json overloads and pass
// s on, so sorting reaches every level.
constexpr std::array<Member<R>, 5> kResult{{
    {"scanned_at", [](JsonWriter& w, const R& r, bool) { w.integer(r.scanned_at); }},
    {"sources", [](JsonWriter& w, const R& r, bool) { strings(w, r.sources); }},
    {"certs",
     [](JsonWriter& w, const R& r, bool s) {
       w.begin_array();
       // Each certificate becomes one object in the array, in the order the result holds them.
       for (const auto& c : r.certs) write_json(w, c, s);
       w.end_array();
     }},
    {"findings",
     [](JsonWriter& w, const R& r, bool s) {
       w.begin_array();
       for (const auto& f : r.findings) write_json(w, f, s);
       w.end_array();
     }},
    {"counts", [](JsonWriter& w, const R& r, bool s) { write_json(w, r.counts, s); }},
}};

}  // namespace

// Each overload binds one record type to its table; the ScanResult overload reaches the other
// three through its table's writers.
void write_json(JsonWriter& w, const CertRecord& c, bool sorted) { write_members(w, c, sorted, kCert); }
void write_json(JsonWriter& w, const Finding& f, bool sorted) { write_members(w, f, sorted, kFinding); }
void write_json(JsonWriter& w, const Counts& c, bool sorted) { write_members(w, c, sorted, kCounts); }
void write_json(JsonWriter& w, const ScanResult& r, bool sorted) { write_members(w, r, sorted, kResult); }

// Builds the indented dump of a whole result after reserving roughly its final size.
std::string render_json_dump(const ScanResult& r) {
  JsonWriter w(/*pretty=*/true);
  // Room for the whole text at once, so that it is not copied as it grows:
  // each record's members, numbers and indentation take about this much
  // besides its texts, and each item of a list a line of its own.
  constexpr std::size_t kCert = 400, kFinding = 160, kItem = 24;
  // Covers the outer object, the counts object and the text of the fixed keys, which are written
  // once per dump.
  std::size_t size = 512;
  const auto items = [&](const std::vector<std::string>& list) {
    for (const std::string& item : list) size += item.size() + kItem;
  };
  for (const CertRecord& c : r.certs) {
    // For example, a certificate whose seven texts total 300 bytes, with two 15-byte SANs, adds
    // 400 + 300 + 2 × (15 + 24) = 778 bytes.
    size += kCert + c.fingerprint.size() + c.subject.size() + c.issuer.size() + c.common_name.size() + c.serial.size() +
            c.sig_alg.size() + c.key_alg.size();
    items(c.sans);
    items(c.locations);
    // The files holding each certificate's key, where the scan checked keys.
    if (c.key_locations) {
      // Allows for the extra key and brackets, which are written only when the list is present.
      size += 32;
      items(*c.key_locations);
    }
  }
  for (const Finding& f : r.findings) {
    size += kFinding + f.subject.size() + f.detail.size() + (f.fingerprint ? f.fingerprint->size() : 0);
  }
  // Escaped characters take more than themselves.
  size += size / 32;
  w.buffer().reserve(size);
  // Written in table order; the dump test shows this order, and it never sorts keys.
  write_json(w, r);
  return w.take();
}

}  // namespace brimvale
