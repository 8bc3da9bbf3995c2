// An earlier scan as a comparison with it needs it: of each certificate what
// identifies and names it, of each finding what matches it and says it. An
// earlier scan may hold hundreds of thousands of certificates, so its records
// are small and flat and they and their texts live in a few large blocks of
// mapped memory (base/mapped_memory.h), with no allocation per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimvale/base/records.h"

namespace brimvale {

// A list that only grows, in blocks of 2^12 items that never move.
template <typename T>
class BlockList {
 public:
  BlockList() = default;
  BlockList(BlockList&& o) noexcept : blocks_(std::move(o.blocks_)), size_(o.size_) { o.size_ = 0; }
  BlockList& operator=(BlockList&& o) noexcept {
    if (this != &o) {
      release();
      blocks_ = std::move(o.blocks_);
      size_ = o.size_;
      o.size_ = 0;
    }
    return *this;
  }
  BlockList(const BlockList&) = delete;
  BlockList& operator=(const BlockList&) = delete;
  ~BlockList() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & (kPer - 1)]; }
  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & (kPer - 1)]; }
  void push_back(const T& item);

 private:
  static constexpr std::size_t kShift = 12;
  static constexpr std::size_t kPer = std::size_t{1} << kShift;
  void release();
  std::vector<T*> blocks_;
  std::size_t size_ = 0;
};

class EarlierScan {
 public:
  struct Cert {
    std::string_view fingerprint;
    std::string_view subject;
    std::string_view common_name;
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
    const std::string_view* sans = nullptr;
    const std::string_view* locations = nullptr;
    std::uint32_t sans_count = 0;
    std::uint32_t locations_count = 0;
  };
  struct Finding {
    Severity severity = Severity::info;
    FindingKind kind = FindingKind::unreadable;
    std::string_view subject;
    std::string_view detail;
    std::optional<std::string_view> fingerprint;
  };

  EarlierScan() = default;
  EarlierScan(EarlierScan&& o) noexcept;
  EarlierScan& operator=(EarlierScan&& o) noexcept;
  EarlierScan(const EarlierScan&) = delete;
  EarlierScan& operator=(const EarlierScan&) = delete;
  ~EarlierScan();

  // The same of a scan held whole.
  static EarlierScan of(const ScanResult& r);

  std::int64_t scanned_at = 0;
  std::vector<std::string> sources;
  BlockList<Cert> certs;
  BlockList<Finding> findings;

  static std::span<const std::string_view> sans(const Cert& c) { return {c.sans, c.sans_count}; }
  static std::span<const std::string_view> locations(const Cert& c) { return {c.locations, c.locations_count}; }

  // Filling it: a copy of a text, and of a list of texts already kept, kept
  // as long as the scan.
  std::string_view keep(std::string_view text);
  const std::string_view* keep(std::span<const std::string_view> list);

 private:
  // Room for `bytes` aligned to `align` in the current block, or a new one.
  char* room(std::size_t bytes, std::size_t align);
  void release();

  struct Block {
    char* data;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

// How the summary and the page name a certificate (display_name) for one of
// an earlier scan.
std::string_view display_name(const EarlierScan::Cert& c);

}  // namespace brimvale
