/*
 * Decides, for each certificate, which unexpired certificate supersedes it: one that expires
 * later, started no earlier and covers every one of its names. superseded_among gathers each
 * certificate's lowercased, sorted names in a NameTable and indexes the names of possible
 * successors in a Holders table ordered by expiry. It then checks, for each certificate, only the
 * holders of its first name or of that name's wildcard. Three adapter structs let the same search
 * run over one scan, over an earlier scan, or over this scan's certificates followed by picked
 * certificates of an earlier scan. Successors keeps one scan's result to answer expiry findings by
 * fingerprint.
 */
#include "brimvale/judge/superseded.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brimvale/base/mapped_memory.h"
#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/judge/findings.h"

namespace brimvale {
namespace {

// The names of many certificates in one block of text: certificate i's are
// the views at [start[i], start[i + 1]) of `views`, sorted, each once.
class NameTable {
 public:
  // Calls certs.names twice per certificate, once to count and once to copy. The reserve counts
  // raw bytes, but unicode_lower may change a name's length, so text_ can still grow. That is why
  // spans keep offsets, and views are made only after all the text is in.
  template <typename Certs>
  explicit NameTable(const Certs& certs) {
    // Room for all of them at once: the names are counted first.
    std::size_t count = 0, bytes = 0;
    for (std::size_t i = 0; i < certs.size(); ++i) {
      certs.names(i, [&](std::string_view name) {
        ++count;
        bytes += name.size();
      });
    }
    text_.reserve(bytes);
    MappedList<std::pair<std::size_t, std::size_t>> spans;  // (offset, length) in text_
    spans.reserve(count);
    start_.reserve(certs.size() + 1);
    start_.push_back(0);
    for (std::size_t i = 0; i < certs.size(); ++i) {
      certs.names(i, [&](std::string_view name) { add(name, spans); });
      // start_ ends up with one entry more than there are certificates; a certificate 0 with two
      // names and a certificate 1 with none give {0, 2, 2}.
      start_.push_back(static_cast<std::uint32_t>(spans.size()));
    }
    // The text is complete: views of it stay valid from here on.
    views_.reserve(spans.size());
    for (const auto& [at, length] : spans) views_.emplace_back(text_.data() + at, length);
    ends_.reserve(certs.size());
    for (std::size_t i = 0; i + 1 < start_.size(); ++i) {
      const auto first = views_.begin() + static_cast<std::ptrdiff_t>(start_[i]);
      auto last = views_.begin() + static_cast<std::ptrdiff_t>(start_[i + 1]);
      // Sorting compares lowered bytes, so "A.example" and "a.example" become neighbours and
      // unique keeps one, making ends_[i] = start_[i] + 1.
      if (last - first > 1) {
        std::sort(first, last);
        last = std::unique(first, last);
      }
      // Duplicates left behind are skipped by ends_.
      ends_.push_back(static_cast<std::uint32_t>(last - views_.begin()));
    }
  }
  // Gives an empty span for a certificate with no names; i must be below the certificate count.
  std::span<const std::string_view> of(std::size_t i) const {
    return {views_.data() + start_[i], ends_[i] - start_[i]};
  }

 private:
  // Lower case, as certificate_names gives it.
  void add(std::string_view name, MappedList<std::pair<std::size_t, std::size_t>>& spans) {
    const std::size_t at = text_.size();
    // Pure ASCII is lowered byte by byte in place, which keeps its length; any other byte sends
    // the whole name through unicode_lower.
    if (std::all_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
      text_ += name;
      for (std::size_t k = at; k < text_.size(); ++k) {
        if (text_[k] >= 'A' && text_[k] <= 'Z') text_[k] = static_cast<char>(text_[k] - 'A' + 'a');
      }
    } else {
      text_ += unicode_lower(name);
    }
    spans.emplace_back(at, text_.size() - at);
  }

  std::basic_string<char, std::char_traits<char>, MappedAllocator<char>> text_;
  MappedList<std::string_view> views_;
  MappedList<std::uint32_t> start_, ends_;
};

// Every name to the certificates that hold it, latest expiry first: the
// names in a table of open addressing, each with its holders in one list.
class Holders {
 public:
  // names_ keeps the views handed in by names(i) rather than copies, so whatever owns them must
  // outlive this table; holds(i) picks which certificates are entered.
  template <typename Certs, typename Names, typename Holds>
  Holders(const Certs& certs, const Names& names, const Holds& holds) {
    // Each (name, certificate) pair, with the name's number.
    MappedList<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::size_t n = 16;
    std::size_t count = 0;
    for (std::size_t i = 0; i < certs.size(); ++i) {
      if (holds(i)) count += names(i).size();
    }
    while (n < count * 2) n *= 2;
    // n becomes the smallest power of two, from 16 up, that is at least twice the number of pairs
    // (20 pairs give 64). Distinct names never outnumber pairs, so at least half the slots stay
    // empty; this ends every probe in slot_of and lets a mask replace the modulo.
    slots_.assign(n, kEmpty);
    pairs.reserve(count);
    for (std::size_t i = 0; i < certs.size(); ++i) {
      if (!holds(i)) continue;
      for (std::string_view name : names(i)) {
        const std::size_t s = slot_of(name);
        if (slots_[s] == kEmpty) {
          slots_[s] = static_cast<std::uint32_t>(names_.size());
          names_.push_back(name);
        }
        pairs.emplace_back(slots_[s], static_cast<std::uint32_t>(i));
      }
    }
    // Grouped by name (a counting sort keeps each group in certificate
    // order), then each group by expiry.
    start_.assign(names_.size() + 1, 0);
    // Counting pass: start_[g + 1] first holds group g's size, and the prefix sum turns start_[g]
    // into the group's first position, so sizes {2, 1} give {0, 2, 3}.
    for (const auto& [name, cert] : pairs) ++start_[name + 1];
    for (std::size_t g = 0; g < names_.size(); ++g) start_[g + 1] += start_[g];
    certs_.resize(pairs.size());
    {
      // at holds each group's next free position; pairs come in certificate order, so every group
      // fills in ascending index order.
      MappedList<std::uint32_t> at(start_.begin(), start_.end() - 1);
      for (const auto& [name, cert] : pairs) certs_[at[name]++] = cert;
    }
    for (std::size_t g = 0; g < names_.size(); ++g) {
      if (start_[g + 1] - start_[g] < 2) continue;
      // Stable sorting by descending not_after keeps certificates of equal expiry in index order,
      // so the lower index is met first.
      std::stable_sort(certs_.begin() + start_[g], certs_.begin() + start_[g + 1],
                       [&](std::uint32_t a, std::uint32_t b) { return certs.not_after(a) > certs.not_after(b); });
    }
  }

  std::span<const std::uint32_t> of(std::string_view name) const {
    const std::uint32_t g = slots_[slot_of(name)];
    if (g == kEmpty) return {};
    return {certs_.data() + start_[g], start_[g + 1] - start_[g]};
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  // Linear probing from the hash returns the slot that holds name, or the empty slot where it
  // would go.
  std::size_t slot_of(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = std::hash<std::string_view>{}(name)&mask;; s = (s + 1) & mask) {
      if (slots_[s] == kEmpty || names_[slots_[s]] == name) return s;
    }
  }
  MappedList<std::uint32_t> slots_;
  MappedList<std::string_view> names_;
  MappedList<std::uint32_t> start_;
  MappedList<std::uint32_t> certs_;
};

// True when every name of X is covered by some name of Y under covers_host; an empty names_x
// counts as covered.
bool covers_all(std::span<const std::string_view> names_y, std::span<const std::string_view> names_x) {
  return std::all_of(names_x.begin(), names_x.end(), [&](std::string_view host) {
    return std::any_of(names_y.begin(), names_y.end(), [&](std::string_view n) { return covers_host(n, host); });
  });
}

// "*.example.com" for "www.example.com", written into `out`; false for a
// name of one label.
bool wildcard_of(std::string_view name, std::string& out) {
  const std::size_t dot = name.find('.');
  // A leading dot also gives false, so ".example" yields no wildcard.
  if (dot == std::string_view::npos || dot == 0) return false;
  out.assign(1, '*');
  out += name.substr(dot);
  return true;
}

}  // namespace

// Returns the lowercased SANs, or the lowercased common name when there are none, sorted and
// without repeats; empty when both are absent.
std::vector<std::string> certificate_names(const CertRecord& c) {
  std::vector<std::string> names;
  if (c.sans.empty()) {
    if (!c.common_name.empty()) names.push_back(unicode_lower(c.common_name));
  } else {
    for (const std::string& san : c.sans) names.push_back(unicode_lower(san));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// The names a certificate stands for, as they are written: its subject
// alternative names, or its common name when it has none.
template <typename Names, typename Fn>
void raw_names(const Names& sans, std::string_view common_name, Fn&& fn) {
  if (sans.empty()) {
    if (!common_name.empty()) fn(common_name);
  } else {
    for (std::string_view san : sans) fn(san);
  }
}

// The certificates compared, seen through what deciding needs of them: a
// scan's; this scan's, then some of an earlier scan's; an earlier scan's.
struct Records {
  const std::vector<CertRecord>& list;
  std::size_t size() const { return list.size(); }
  std::int64_t not_before(std::size_t i) const { return list[i].not_before; }
  std::int64_t not_after(std::size_t i) const { return list[i].not_after; }
  template <typename Fn>
  void names(std::size_t i, Fn&& fn) const {
    raw_names(list[i].sans, list[i].common_name, fn);
  }
};

// Index list.size() + k stands for earlier.certs[picked[k]], so picked chooses which earlier
// certificates are compared and in what order.
struct RecordsThenEarlier {
  const std::vector<CertRecord>& list;
  const EarlierScan& earlier;
  std::span<const std::size_t> picked;
  std::size_t size() const { return list.size() + picked.size(); }
  const EarlierScan::Cert& old(std::size_t i) const { return earlier.certs[picked[i - list.size()]]; }
  std::int64_t not_before(std::size_t i) const { return i < list.size() ? list[i].not_before : old(i).not_before; }
  std::int64_t not_after(std::size_t i) const { return i < list.size() ? list[i].not_after : old(i).not_after; }
  template <typename Fn>
  void names(std::size_t i, Fn&& fn) const {
    if (i < list.size()) {
      raw_names(list[i].sans, list[i].common_name, fn);
    } else {
      raw_names(earlier.sans(old(i)), old(i).common_name, fn);
    }
  }
};

struct Earlier {
  const EarlierScan& earlier;
  std::size_t size() const { return earlier.certs.size(); }
  std::int64_t not_before(std::size_t i) const { return earlier.certs[i].not_before; }
  std::int64_t not_after(std::size_t i) const { return earlier.certs[i].not_after; }
  template <typename Fn>
  void names(std::size_t i, Fn&& fn) const {
    raw_names(earlier.sans(earlier.certs[i]), earlier.certs[i].common_name, fn);
  }
};

template <typename Certs>
std::vector<std::size_t> superseded_among(const Certs& certs, std::int64_t scanned_at, std::size_t successors_end) {
  std::vector<std::size_t> out(certs.size(), kNotSuperseded);
  const NameTable table(certs);
  const auto names = [&](std::size_t i) { return table.of(i); };
  // Every name to the unexpired certificates that hold it: only they can
  // supersede anything.
  const Holders holders(certs, names, [&](std::size_t i) {
    // Only indices below successors_end that have not expired at scanned_at are held; with
    // RecordsThenEarlier an earlier certificate can be superseded but never supersede.
    return i < successors_end && days_left(certs.not_after(i), scanned_at) >= 0;
  });

  std::string wildcard;
  for (std::size_t x = 0; x < certs.size(); ++x) {
    if (names(x).empty()) continue;
    // A Y covers X's first name exactly or through the wildcard of it.
    const std::string_view first = names(x).front();
    const bool has_wildcard = wildcard_of(first, wildcard);
    const std::span<const std::uint32_t> lists[2] = {
        holders.of(first), has_wildcard ? holders.of(wildcard) : std::span<const std::uint32_t>()};
    std::size_t best = kNotSuperseded;
    for (const std::span<const std::uint32_t> list : lists) {
      for (std::size_t y : list) {
        // Both breaks rely on the descending not_after order. A successor found in the wildcard
        // list must expire strictly later than one already taken from the exact list, so on equal
        // expiry the exact holder wins.
        if (certs.not_after(y) <= certs.not_after(x)) break;  // the rest expire no later
        if (best != kNotSuperseded && certs.not_after(y) <= certs.not_after(best)) break;
        // x appears in its own list when it is held. A y that started before x is skipped rather
        // than ending the loop, because a later entry may still qualify.
        if (y == x || certs.not_before(y) < certs.not_before(x)) continue;
        if (!covers_all(names(y), names(x))) continue;
        // The first qualifying y expires latest. Example: old ends at day -10 and its list is late
        // (300), mid (80); late covers old's names, so old gets late, and mid gets late too.
        best = y;
        break;
      }
    }
    out[x] = best;
  }
  return out;
}

}  // namespace

std::vector<std::size_t> find_superseded(const std::vector<CertRecord>& certs, std::int64_t scanned_at) {
  return superseded_among(Records{certs}, scanned_at, certs.size());
}

std::vector<std::size_t> find_superseded(const EarlierScan& earlier) {
  return superseded_among(Earlier{earlier}, earlier.scanned_at, earlier.certs.size());
}

// Indices in the result follow the RecordsThenEarlier numbering: the current certificates first,
// then earlier_certs in order.
std::vector<std::size_t> find_superseded(const std::vector<CertRecord>& current, const EarlierScan& earlier,
                                         std::span<const std::size_t> earlier_certs, std::int64_t scanned_at) {
  return superseded_among(RecordsThenEarlier{current, earlier, earlier_certs}, scanned_at, current.size());
}

bool is_expiry_kind(FindingKind kind) {
  return kind == FindingKind::expired || kind == FindingKind::expiring_30 || kind == FindingKind::expiring_90;
}

// by_fingerprint_ holds only superseded certificates; when two share a fingerprint, emplace keeps
// the first index.
Successors::Successors(const ScanResult& r) : r_(r), superseded_by_(find_superseded(r.certs, r.scanned_at)) {
  for (std::size_t i = 0; i < r.certs.size(); ++i) {
    if (superseded_by_[i] == kNotSuperseded) continue;
    by_fingerprint_.emplace(r.certs[i].fingerprint, i);
    ++superseded_;
  }
}

// Null for an index past the list, or when the recorded successor is not an index of the scan's
// certificates.
const CertRecord* Successors::of_cert(std::size_t index) const {
  if (index >= superseded_by_.size()) return nullptr;
  const std::size_t y = superseded_by_[index];
  return y < r_.certs.size() ? &r_.certs[y] : nullptr;
}

// Only an expiry finding whose fingerprint belongs to a superseded certificate gets an answer; a
// finding about the successor itself gets null.
const CertRecord* Successors::of_expiry_finding(const Finding& f) const {
  if (!f.fingerprint || !is_expiry_kind(f.kind)) return nullptr;
  auto it = by_fingerprint_.find(*f.fingerprint);
  return it == by_fingerprint_.end() ? nullptr : of_cert(it->second);
}

// Same lookup, but returns the superseded certificate the finding names rather than its successor.
const CertRecord* Successors::superseded_by_finding(const Finding& f) const {
  if (!f.fingerprint || !is_expiry_kind(f.kind)) return nullptr;
  auto it = by_fingerprint_.find(*f.fingerprint);
  return it == by_fingerprint_.end() ? nullptr : &r_.certs[it->second];
}

// Falls back from common name to first SAN to subject.
std::string display_name(const CertRecord& c) {
  if (!c.common_name.empty()) return c.common_name;
  if (!c.sans.empty()) return c.sans.front();
  return c.subject;
}

}  // namespace brimvale
