#include "brimvale/judge/superseded.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/judge/findings.h"

namespace brimvale {
namespace {

// The names of many certificates in one block of text: certificate i's are
// the views at [start[i], start[i + 1]) of `views`, sorted, each once.
class NameTable {
 public:
  template <typename Certs>
  explicit NameTable(const Certs& certs) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // (offset, length) in text_
    std::vector<std::size_t> start{0};
    start.reserve(certs.size() + 1);
    for (std::size_t i = 0; i < certs.size(); ++i) {
      const CertRecord& c = certs[i];
      if (c.sans.empty()) {
        if (!c.common_name.empty()) add(c.common_name, spans);
      } else {
        for (const std::string& san : c.sans) add(san, spans);
      }
      start.push_back(spans.size());
    }
    // The text is complete: views of it stay valid from here on.
    views_.reserve(spans.size());
    for (const auto& [at, length] : spans) views_.emplace_back(text_.data() + at, length);
    start_ = std::move(start);
    for (std::size_t i = 0; i + 1 < start_.size(); ++i) {
      const auto first = views_.begin() + static_cast<std::ptrdiff_t>(start_[i]);
      auto last = views_.begin() + static_cast<std::ptrdiff_t>(start_[i + 1]);
      std::sort(first, last);
      last = std::unique(first, last);
      // Duplicates left behind are skipped by ends_.
      ends_.push_back(static_cast<std::size_t>(last - views_.begin()));
    }
  }
  std::span<const std::string_view> of(std::size_t i) const {
    return {views_.data() + start_[i], ends_[i] - start_[i]};
  }

 private:
  // Lower case, as certificate_names gives it.
  void add(std::string_view name, std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    const std::size_t at = text_.size();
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

  std::string text_;
  std::vector<std::string_view> views_;
  std::vector<std::size_t> start_, ends_;
};

bool covers_all(std::span<const std::string_view> names_y, std::span<const std::string_view> names_x) {
  return std::all_of(names_x.begin(), names_x.end(), [&](std::string_view host) {
    return std::any_of(names_y.begin(), names_y.end(), [&](std::string_view n) { return covers_host(n, host); });
  });
}

// "*.example.com" for "www.example.com", written into `out`; false for a
// name of one label.
bool wildcard_of(std::string_view name, std::string& out) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  out.assign(1, '*');
  out += name.substr(dot);
  return true;
}

}  // namespace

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

std::vector<std::size_t> find_superseded(const std::vector<CertRecord>& list, std::int64_t scanned_at) {
  std::vector<const CertRecord*> certs;
  certs.reserve(list.size());
  for (const CertRecord& c : list) certs.push_back(&c);
  return find_superseded(certs, scanned_at, certs.size());
}

std::vector<std::size_t> find_superseded(const std::vector<const CertRecord*>& list, std::int64_t scanned_at,
                                         std::size_t successors_end) {
  struct Ref {
    const std::vector<const CertRecord*>& list;
    const CertRecord& operator[](std::size_t i) const { return *list[i]; }
    std::size_t size() const { return list.size(); }
  } certs{list};
  std::vector<std::size_t> out(certs.size(), kNotSuperseded);
  const NameTable table(certs);
  const auto names = [&](std::size_t i) { return table.of(i); };
  // Every name to the unexpired certificates that hold it: only they can
  // supersede anything.
  std::unordered_map<std::string_view, std::vector<std::size_t>> holders;
  holders.reserve(std::min(certs.size(), successors_end));
  for (std::size_t i = 0; i < certs.size() && i < successors_end; ++i) {
    if (days_left(certs[i].not_after, scanned_at) < 0) continue;
    for (std::string_view n : names(i)) holders[n].push_back(i);
  }
  // Latest expiry first, so the first match is the one that expires last.
  for (auto& [name, list] : holders) {
    std::stable_sort(list.begin(), list.end(),
                     [&](std::size_t a, std::size_t b) { return certs[a].not_after > certs[b].not_after; });
  }
  static const std::vector<std::size_t> kNone;
  const auto holders_of = [&](std::string_view name) -> const std::vector<std::size_t>& {
    auto it = holders.find(name);
    return it == holders.end() ? kNone : it->second;
  };

  std::string wildcard;
  for (std::size_t x = 0; x < certs.size(); ++x) {
    if (names(x).empty()) continue;
    // A Y covers X's first name exactly or through the wildcard of it.
    const std::string_view first = names(x).front();
    const bool has_wildcard = wildcard_of(first, wildcard);
    const std::vector<std::size_t>* lists[2] = {&holders_of(first), has_wildcard ? &holders_of(wildcard) : &kNone};
    std::size_t best = kNotSuperseded;
    for (const std::vector<std::size_t>* list : lists) {
      for (std::size_t y : *list) {
        if (certs[y].not_after <= certs[x].not_after) break;  // the rest expire no later
        if (best != kNotSuperseded && certs[y].not_after <= certs[best].not_after) break;
        if (y == x || certs[y].not_before < certs[x].not_before) continue;
        if (!covers_all(names(y), names(x))) continue;
        best = y;
        break;
      }
    }
    out[x] = best;
  }
  return out;
}

bool is_expiry_kind(FindingKind kind) {
  return kind == FindingKind::expired || kind == FindingKind::expiring_30 || kind == FindingKind::expiring_90;
}

Successors::Successors(const ScanResult& r) : r_(r), superseded_by_(find_superseded(r.certs, r.scanned_at)) {
  for (std::size_t i = 0; i < r.certs.size(); ++i) {
    if (superseded_by_[i] == kNotSuperseded) continue;
    by_fingerprint_.emplace(r.certs[i].fingerprint, i);
    ++superseded_;
  }
}

const CertRecord* Successors::of_cert(std::size_t index) const {
  if (index >= superseded_by_.size()) return nullptr;
  const std::size_t y = superseded_by_[index];
  return y < r_.certs.size() ? &r_.certs[y] : nullptr;
}

const CertRecord* Successors::of_expiry_finding(const Finding& f) const {
  if (!f.fingerprint || !is_expiry_kind(f.kind)) return nullptr;
  auto it = by_fingerprint_.find(*f.fingerprint);
  return it == by_fingerprint_.end() ? nullptr : of_cert(it->second);
}

const CertRecord* Successors::superseded_by_finding(const Finding& f) const {
  if (!f.fingerprint || !is_expiry_kind(f.kind)) return nullptr;
  auto it = by_fingerprint_.find(*f.fingerprint);
  return it == by_fingerprint_.end() ? nullptr : &r_.certs[it->second];
}

std::string display_name(const CertRecord& c) {
  if (!c.common_name.empty()) return c.common_name;
  if (!c.sans.empty()) return c.sans.front();
  return c.subject;
}

}  // namespace brimvale
