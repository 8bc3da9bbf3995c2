/*
 * Copies a ScanResult into a compact form: every text goes by a bump allocator (room) into large
 * mapped blocks, and records hold string_views into them, so no string needs an allocation of its
 * own. Records go into BlockList, which grows by whole mapped blocks and never moves an item once
 * it is placed. A move hands the blocks over without copying, so the views stay valid, and the
 * destructor unmaps everything at once.
 */
#include "brimvale/base/earlier_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "brimvale/base/mapped_memory.h"

namespace brimvale {
namespace {

// Text blocks start small, for the common scan of a few hundred
// certificates, and double up to this size.
constexpr std::size_t kFirstTextBlock = std::size_t{64} << 10;
constexpr std::size_t kTextBlock = std::size_t{4} << 20;

}  // namespace

template <typename T>
void BlockList<T>::push_back(const T& item) {
  // A new block is needed only when size_ sits at the first slot of a block and no block exists
  // for that slot yet. The block and slot come from size_ by shift and mask, so a failed mapping
  // throws before size_ changes.
  if ((size_ & (kPer - 1)) == 0 && (size_ >> kShift) == blocks_.size()) {
    void* block = allocate_mapped(kPer * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    blocks_.push_back(static_cast<T*>(block));
  }
  T* at = &blocks_[size_ >> kShift][size_ & (kPer - 1)];
  new (at) T(item);
  ++size_;
}

template <typename T>
void BlockList<T>::release() {
  // Blocks are unmapped without running any destructor, which is sound only for items that are
  // trivially destructible.
  static_assert(std::is_trivially_destructible_v<T>);
  for (T* block : blocks_) free_mapped(block, kPer * sizeof(T));
  blocks_.clear();
  size_ = 0;
}

// The member templates are defined in this file, so these two instantiations are the only ones
// that other files can link against.
template class BlockList<EarlierScan::Cert>;
template class BlockList<EarlierScan::Finding>;

EarlierScan::EarlierScan(EarlierScan&& o) noexcept
    : scanned_at(o.scanned_at),
      sources(std::move(o.sources)),
      certs(std::move(o.certs)),
      findings(std::move(o.findings)),
      blocks_(std::move(o.blocks_)),
      free_(o.free_),
      left_(o.left_) {
  // The source is emptied so that its destructor unmaps nothing; the views in certs and findings
  // keep pointing into the same mapped blocks.
  o.blocks_.clear();
  o.free_ = nullptr;
  o.left_ = 0;
}

EarlierScan& EarlierScan::operator=(EarlierScan&& o) noexcept {
  if (this != &o) {
    // This object's own text blocks are unmapped first, because the blocks taken from o replace
    // them.
    release();
    scanned_at = o.scanned_at;
    sources = std::move(o.sources);
    certs = std::move(o.certs);
    findings = std::move(o.findings);
    blocks_ = std::move(o.blocks_);
    free_ = o.free_;
    left_ = o.left_;
    o.blocks_.clear();
    o.free_ = nullptr;
    o.left_ = 0;
  }
  return *this;
}

EarlierScan::~EarlierScan() { release(); }

void EarlierScan::release() {
  for (const Block& b : blocks_) free_mapped(b.data, b.size);
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
}

char* EarlierScan::room(std::size_t bytes, std::size_t align) {
  // This is the padding to the next aligned address: with free_ ending in 0x3 and align 8, pad is
  // (8 - 3) % 8 = 5. A null free_ converts to address 0, which gives a pad of 0.
  const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(free_) % align) % align;
  if (free_ == nullptr || pad + bytes > left_) {
    // Blocks start at 64 KiB and double up to 4 MiB, but a larger text gets a block of exactly its
    // own size. For example, a 5 MiB text gets a 5 MiB block. The unused end of the previous block
    // is abandoned.
    const std::size_t step = blocks_.empty() ? kFirstTextBlock : std::min(kTextBlock, blocks_.back().size * 2);
    const std::size_t size = std::max(step, bytes);
    void* block = allocate_mapped(size);
    if (block == nullptr) throw std::bad_alloc();
    blocks_.push_back(Block{static_cast<char*>(block), size});
    free_ = static_cast<char*>(block);  // page-aligned
    left_ = size;
    // The retry always fits: the new block is page-aligned, so pad is 0, and the block holds at
    // least bytes.
    return room(bytes, align);
  }
  char* at = free_ + pad;
  free_ = at + bytes;
  left_ -= pad + bytes;
  return at;
}

std::string_view EarlierScan::keep(std::string_view text) {
  // Empty text takes no room and comes back as an empty view.
  if (text.empty()) return {};
  char* at = room(text.size(), 1);
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

const std::string_view* EarlierScan::keep(std::span<const std::string_view> list) {
  if (list.empty()) return nullptr;
  char* at = room(list.size_bytes(), alignof(std::string_view));
  auto* out = reinterpret_cast<std::string_view*>(at);
  // This copies the views themselves, which already point into kept text. An empty list gives
  // nullptr, which is why the record stores the count beside the pointer.
  std::uninitialized_copy(list.begin(), list.end(), out);
  return out;
}

EarlierScan EarlierScan::of(const ScanResult& r) {
  EarlierScan e;
  e.scanned_at = r.scanned_at;
  e.sources = r.sources;
  std::vector<std::string_view> list;
  // One vector of views is reused for every list. Each text is kept first, then the array of views
  // that point to those texts.
  const auto kept_list = [&](const std::vector<std::string>& texts) {
    list.clear();
    for (const std::string& t : texts) list.push_back(e.keep(t));
    return e.keep(list);
  };
  for (const CertRecord& c : r.certs) {
    Cert k;
    k.fingerprint = e.keep(c.fingerprint);
    k.subject = e.keep(c.subject);
    k.common_name = e.keep(c.common_name);
    k.not_before = c.not_before;
    k.not_after = c.not_after;
    k.sans = kept_list(c.sans);
    k.sans_count = static_cast<std::uint32_t>(c.sans.size());
    k.locations = kept_list(c.locations);
    k.locations_count = static_cast<std::uint32_t>(c.locations.size());
    e.certs.push_back(k);
  }
  for (const brimvale::Finding& f : r.findings) {
    Finding k;
    k.severity = f.severity;
    k.kind = f.kind;
    k.subject = e.keep(f.subject);
    k.detail = e.keep(f.detail);
    // A fingerprint is kept only when the finding has one.
    if (f.fingerprint) k.fingerprint = e.keep(*f.fingerprint);
    e.findings.push_back(k);
  }
  return e;
}

std::string_view display_name(const EarlierScan::Cert& c) {
  // An empty common name falls back to the first SAN; with no SANs, the subject is returned, even
  // if it is empty.
  if (!c.common_name.empty()) return c.common_name;
  if (c.sans_count != 0) return c.sans[0];
  return c.subject;
}

}  // namespace brimvale
