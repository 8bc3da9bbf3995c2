// The rescan cache: its file format, the lookups of the scan's readers and
// the next scan's file.

#include "brimvale/scan/rescan_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "brimvale/base/sha256.h"
#include "brimvale/base/text.h"
#include "brimvale/report/atomic_write.h"
#include "brimvale/version.h"
#include "scan/rescan_cache_format.h"
#include "scan/rescan_cache_platform.h"

namespace brimvale {
namespace rescan {
namespace {

// ---- writing ------------------------------------------------------------------

void put_u8(std::string& o, std::uint8_t v) { o.push_back(static_cast<char>(v)); }

// Little-endian, whatever the host: 0x01020304 is written as the bytes 04 03 02 01.
void put_u32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_u64(std::string& o, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Stored as its two's-complement bits, so -1 becomes eight 0xff bytes; Cursor::i64 casts them
// back.
void put_i64(std::string& o, std::int64_t v) { put_u64(o, static_cast<std::uint64_t>(v)); }

// A 32-bit length, then the bytes; Cursor::text reads exactly this shape.
void put_text(std::string& o, std::string_view t) {
  put_u32(o, static_cast<std::uint32_t>(t.size()));
  o.append(t);
}

// Only 0 or 1 is written, and Cursor::boolean refuses any other byte.
void put_bool(std::string& o, bool b) { put_u8(o, b ? 1 : 0); }

void put_texts(std::string& o, const std::vector<std::string>& v) {
  put_u32(o, static_cast<std::uint32_t>(v.size()));
  for (const std::string& t : v) put_text(o, t);
}

// ---- reading ------------------------------------------------------------------

// A bounded cursor over bytes: every read checks what is left and leaves the
// cursor where it was when it fails.
class Cursor {
 public:
  // Holds a view, so the bytes must outlive the cursor and any views it has handed out.
  explicit Cursor(std::string_view d) : d_(d) {}

  std::size_t left() const { return d_.size() - at_; }
  std::size_t at() const { return at_; }

  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<std::uint8_t>(d_[at_++]);
    return true;
  }
  // All four bytes are checked before any is consumed, so a short read leaves at_ where it was.
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(d_[at_ + i])) << (8 * i);
    at_ += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (left() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(d_[at_ + i])) << (8 * i);
    at_ += 8;
    return true;
  }
  bool i64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!u64(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool boolean(bool& v) {
    std::uint8_t b = 0;
    // The byte is checked before it is consumed, so a value above 1 fails without moving the
    // cursor.
    if (left() < 1 || static_cast<std::uint8_t>(d_[at_]) > 1) return false;
    (void)u8(b);
    v = b == 1;
    return true;
  }
  // Returns a view into the underlying bytes, so no copy is made.
  bool bytes(std::size_t n, std::string_view& v) {
    if (left() < n) return false;
    v = d_.substr(at_, n);
    at_ += n;
    return true;
  }
  // The length may have been read before the body turned out to be too short, so start is restored
  // to keep the rule that a failed read moves nothing.
  bool text(std::string_view& v) {
    const std::size_t start = at_;
    std::uint32_t n = 0;
    if (!u32(n) || !bytes(n, v)) {
      at_ = start;
      return false;
    }
    return true;
  }
  bool text(std::string& v) {
    std::string_view view;
    if (!text(view)) return false;
    v.assign(view);
    return true;
  }
  // A count of items each at least `least` bytes long: never more than the
  // bytes left could hold.
  bool count(std::uint32_t& n, std::size_t least) {
    const std::size_t start = at_;
    // The product is taken in 64 bits so it cannot wrap. For example, with 100 bytes left and
    // least 16, n = 6 passes (96) and n = 7 fails (112), so a damaged count cannot make the caller
    // resize to a huge size.
    if (!u32(n) || static_cast<std::uint64_t>(n) * least > left()) {
      at_ = start;
      return false;
    }
    return true;
  }
  bool texts(std::vector<std::string>& v) {
    std::uint32_t n = 0;
    // Each text needs at least its 4-byte length, hence least 4.
    if (!count(n, 4)) return false;
    v.resize(n);
    for (std::string& t : v) {
      if (!text(t)) return false;
    }
    return true;
  }
  template <std::size_t N>
  bool array(std::array<std::uint8_t, N>& a) {
    std::string_view b;
    if (!bytes(N, b)) return false;
    std::memcpy(a.data(), b.data(), N);
    return true;
  }

 private:
  std::string_view d_;
  std::size_t at_ = 0;
};

// ---- records ------------------------------------------------------------------
// Every field, listed by a structured binding: a field added to a record
// stops the build here until the cache carries it.

void put_record(std::string& o, const CertRecord& r) {
  // The format has no tags or names, so the order of the writes here must match get_record
  // exactly.
  const auto& [fingerprint, subject, issuer, common_name, serial, not_before, not_after, sig_alg, key_alg, key_bits,
               is_ca, self_signed, sans, locations, key_locations, issuer_label, ipv6_sans, key_id] = r;
  for (const std::string* t : {&fingerprint, &subject, &issuer, &common_name, &serial}) put_text(o, *t);
  put_i64(o, not_before);
  put_i64(o, not_after);
  put_text(o, sig_alg);
  put_text(o, key_alg);
  put_u32(o, key_bits);
  put_bool(o, is_ca);
  put_bool(o, self_signed);
  put_texts(o, sans);
  put_texts(o, locations);
  // A presence flag is written before the optional list, so an empty list and a missing one stay
  // distinct.
  put_bool(o, key_locations.has_value());
  if (key_locations) put_texts(o, *key_locations);
  put_text(o, issuer_label);
  put_u32(o, static_cast<std::uint32_t>(ipv6_sans.size()));
  // Each address is written as its raw bytes with no length; get_record reads them back as
  // fixed-size arrays after a count checked at 16 bytes each.
  for (const Ipv6Address& a : ipv6_sans) o.append(reinterpret_cast<const char*>(a.data()), a.size());
  o.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
}

// A failed read leaves r partly filled; decode_outcome then discards the whole outcome.
bool get_record(Cursor& c, CertRecord& r) {
  auto& [fingerprint, subject, issuer, common_name, serial, not_before, not_after, sig_alg, key_alg, key_bits, is_ca,
         self_signed, sans, locations, key_locations, issuer_label, ipv6_sans, key_id] = r;
  for (std::string* t : {&fingerprint, &subject, &issuer, &common_name, &serial}) {
    if (!c.text(*t)) return false;
  }
  if (!c.i64(not_before) || !c.i64(not_after) || !c.text(sig_alg) || !c.text(key_alg) || !c.u32(key_bits) ||
      !c.boolean(is_ca) || !c.boolean(self_signed) || !c.texts(sans) || !c.texts(locations)) {
    return false;
  }
  bool has_key_locations = false;
  if (!c.boolean(has_key_locations)) return false;
  // emplace() creates the list, and the texts are then read into it.
  if (has_key_locations && !c.texts(key_locations.emplace())) return false;
  std::uint32_t n = 0;
  if (!c.text(issuer_label) || !c.count(n, 16)) return false;
  ipv6_sans.resize(n);
  for (Ipv6Address& a : ipv6_sans) {
    if (!c.array(a)) return false;
  }
  return c.array(key_id);
}

void put_finding(std::string& o, const Finding& f) {
  const auto& [severity, kind, subject, detail, fingerprint, cause, reason] = f;
  // Each enum is stored as one byte; get_finding checks the range before casting back.
  put_u8(o, static_cast<std::uint8_t>(severity));
  put_u8(o, static_cast<std::uint8_t>(kind));
  put_text(o, subject);
  put_text(o, detail);
  put_bool(o, fingerprint.has_value());
  if (fingerprint) put_text(o, *fingerprint);
  put_text(o, cause);
  put_u8(o, static_cast<std::uint8_t>(reason));
}

// All bytes are read first and the enum values are checked afterwards. A severity above info, a
// kind at or beyond kFindingKinds.size(), or a reason above unsupported is refused, so no enum is
// ever given an out-of-range value.
bool get_finding(Cursor& c, Finding& f) {
  auto& [severity, kind, subject, detail, fingerprint, cause, reason] = f;
  std::uint8_t sev = 0, k = 0, why = 0;
  bool has_fingerprint = false;
  if (!c.u8(sev) || !c.u8(k) || !c.text(subject) || !c.text(detail) || !c.boolean(has_fingerprint)) return false;
  if (has_fingerprint && !c.text(fingerprint.emplace())) return false;
  if (!c.text(cause) || !c.u8(why)) return false;
  if (sev > static_cast<std::uint8_t>(Severity::info) || k >= kFindingKinds.size() ||
      why > static_cast<std::uint8_t>(FindingReason::unsupported)) {
    return false;
  }
  severity = static_cast<Severity>(sev);
  kind = static_cast<FindingKind>(k);
  reason = static_cast<FindingReason>(why);
  return true;
}

std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

Digest digest_of(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

// Layout: the not_opened flag, a count of certificates each followed by its location text, then a
// count of findings. keep() refuses outcomes with keys, readable_by_others or key_file set, so
// those fields are not stored.
std::string encode_outcome(const FileOutcome& o) {
  std::string out;
  put_bool(out, o.not_opened);
  put_u32(out, static_cast<std::uint32_t>(o.certs.size()));
  for (const auto& [record, location] : o.certs) {
    put_record(out, record);
    put_text(out, location);
  }
  put_u32(out, static_cast<std::uint32_t>(o.findings.size()));
  for (const Finding& f : o.findings) put_finding(out, f);
  return out;
}

// Decodes into a local value and assigns to out only on full success, so out is untouched when the
// bytes are damaged.
bool decode_outcome(std::string_view bytes, FileOutcome& out) {
  Cursor c(bytes);
  FileOutcome o;
  std::uint32_t n = 0;
  // Each certificate takes at least 64 bytes, so the count is capped by the bytes left.
  if (!c.boolean(o.not_opened) || !c.count(n, 64)) return false;
  o.certs.resize(n);
  for (auto& [record, location] : o.certs) {
    if (!get_record(c, record) || !c.text(location)) return false;
  }
  // Each finding takes at least 16 bytes, so the count is capped by the bytes left.
  if (!c.count(n, 16)) return false;
  o.findings.resize(n);
  for (Finding& f : o.findings) {
    if (!get_finding(c, f)) return false;
  }
  // Trailing bytes mean the outcome is not the one that was encoded, so it is refused.
  if (c.left() != 0) return false;
  out = std::move(o);
  return true;
}

// The native string's raw bytes. Where the units are 2 bytes wide, "ab" gives 4 bytes; the paths
// in entries and in lookups both go through this.
std::string_view path_bytes(const std::filesystem::path::string_type& p) {
  return {reinterpret_cast<const char*>(p.data()), p.size() * sizeof(p[0])};
}

// A 32-bit FNV-1a hash over the bytes; an empty path gives the starting value unchanged.
std::uint32_t path_hash(std::string_view path) {
  std::uint32_t h = 0x811c9dc5u;
  for (char ch : path) {
    h ^= static_cast<std::uint8_t>(ch);
    h *= 0x01000193u;
  }
  return h;
}

// Covers the salt, the program version, the cache format, the crypto library version, the reading
// flags and every password. A change in any of these gives a different digest, and make() then
// rejects the old cache.
Digest options_digest(const Salt& salt, const ScanRequest& request) {
  // Sized once: a string that grows leaves copies of what it held behind.
  std::size_t size = 256;
  for (const std::string& p : request.pfx_passwords) size += 4 + p.size();
  std::string in;
  in.reserve(size);
  // Because the salt comes first, the same options and passwords give a different digest in each
  // new cache.
  in.append(as_text(salt));
  put_text(in, BRIMVALE_VERSION);
  put_u32(in, kCacheFormat);
  put_text(in, crypto_library_version());
  put_bool(in, request.all_formats);
  put_bool(in, request.check_keys);
  put_bool(in, request.follow_links);
  put_u32(in, static_cast<std::uint32_t>(request.pfx_passwords.size()));
  for (const std::string& p : request.pfx_passwords) put_text(in, p);
  const Digest d = digest_of(in);
  // The passwords leave no copy behind.
  volatile char* v = in.data();
  for (std::size_t i = 0; i < in.size(); ++i) v[i] = 0;
  return d;
}

// Header layout: the magic, a u32 format, a version text, the salt, the options digest and the
// start time. h.size, where the cursor stops, is where the entries begin.
ImageProblem parse_head(std::string_view first_bytes, Head& out) {
  Cursor c(first_bytes);
  std::string_view magic;
  // A missing magic means the file is not a cache; a wrong format number is reported separately
  // below.
  if (!c.bytes(kMagic.size(), magic) || magic != kMagic) return ImageProblem::not_a_cache;
  std::uint32_t format = 0;
  if (!c.u32(format)) return ImageProblem::damaged;
  if (format != kCacheFormat) return ImageProblem::other_format;
  Head h;
  if (!c.text(h.version) || !c.array(h.salt) || !c.array(h.options) || !c.i64(h.started_ns)) {
    return ImageProblem::damaged;
  }
  h.size = c.at();
  // Callers read at most kMaxHeadBytes, so a longer header could not have been read whole.
  if (h.size > kMaxHeadBytes) return ImageProblem::damaged;
  out = h;
  return ImageProblem::none;
}

// The trailer holds the entry count, the offset of the index, and then the checksum. With
// trailer_at = file_size - kTrailerBytes, three index entries require index_at = trailer_at - 24.
bool parse_trailer(std::string_view last_bytes, std::uint64_t entries_at, std::uint64_t file_size, Trailer& out) {
  if (last_bytes.size() != kTrailerBytes || file_size < entries_at + kTrailerBytes) return false;
  Cursor c(last_bytes);
  Trailer t;
  if (!c.u64(t.count) || !c.u64(t.index_at) || !c.array(t.sum)) return false;
  const std::uint64_t trailer_at = file_size - kTrailerBytes;
  // The index fills the space between the entries and the trailer exactly.
  if (t.index_at < entries_at || t.index_at > trailer_at || t.count != (trailer_at - t.index_at) / 8 ||
      (trailer_at - t.index_at) % 8 != 0) {
    return false;
  }
  out = t;
  return true;
}

// Reads size / 8 values, ignoring any leftover bytes; every read has room, so the results need no
// check.
std::vector<std::uint64_t> decode_index(std::string_view bytes) {
  std::vector<std::uint64_t> index(bytes.size() / 8);
  Cursor c(bytes);
  for (std::uint64_t& v : index) (void)c.u64(v);
  return index;
}

// Index values are sorted, with the path hash in their top 32 bits, so lower_bound from (hash, 0)
// finds the first entry for the hash, and the scan forward collects the rest. Different paths with
// the same hash share a range, and the caller compares the full path.
std::pair<std::size_t, std::size_t> index_range(std::span<const std::uint64_t> index, std::uint32_t hash) {
  const std::uint64_t low = index_value(hash, 0);
  const auto first = std::lower_bound(index.begin(), index.end(), low);
  auto end = first;
  while (end != index.end() && (*end >> 32) == hash) ++end;
  return {static_cast<std::size_t>(first - index.begin()), static_cast<std::size_t>(end - index.begin())};
}

// The 4-byte prefix counts the bytes after it: rest = 100 gives an entry of 104 bytes. Fewer than
// 4 bytes gives 0, which callers treat as no entry.
std::size_t entry_size(std::string_view prefix) {
  Cursor c(prefix);
  std::uint32_t rest = 0;
  if (!c.u32(rest)) return 0;
  return 4 + static_cast<std::size_t>(rest);
}

bool parse_entry(std::string_view bytes, Entry& out) {
  Cursor c(bytes);
  Entry e;
  std::uint32_t rest = 0;
  std::uint64_t modified = 0, changed = 0;
  // rest must equal exactly what follows, and nothing may be left over, so a damaged length cannot
  // pass.
  if (!c.u32(rest) || rest != c.left() || !c.text(e.path) || !c.u64(e.stamp.device) || !c.u64(e.stamp.inode) ||
      !c.u64(e.stamp.size) || !c.u64(modified) || !c.u64(changed) || !c.u32(e.stamp.mode) || !c.text(e.outcome) ||
      c.left() != 0) {
    return false;
  }
  e.stamp.modified_ns = static_cast<std::int64_t>(modified);
  e.stamp.changed_ns = static_cast<std::int64_t>(changed);
  out = e;
  return true;
}

void append_entry(std::string& out, std::string_view path, const FileStamp& stamp, std::string_view outcome) {
  // rest = 4 + path + five 8-byte stamp fields + 4 for mode + 4 + outcome. For a 10-byte path and
  // a 20-byte outcome that is 82, so the entry is 86 bytes.
  put_u32(out, static_cast<std::uint32_t>(4 + path.size() + 5 * 8 + 4 + 4 + outcome.size()));
  put_text(out, path);
  put_u64(out, stamp.device);
  put_u64(out, stamp.inode);
  put_u64(out, stamp.size);
  put_i64(out, stamp.modified_ns);
  put_i64(out, stamp.changed_ns);
  put_u32(out, stamp.mode);
  put_text(out, outcome);
}

std::string header(std::string_view version, const Salt& salt, const Digest& options, std::int64_t started_ns) {
  std::string out(kMagic);
  put_u32(out, kCacheFormat);
  put_text(out, version);
  out.append(as_text(salt));
  out.append(as_text(options));
  put_i64(out, started_ns);
  return out;
}

std::string tail(std::vector<std::uint64_t> index, std::uint64_t index_at, Sha256Stream& sum) {
  // The index is sorted here so that index_range can binary-search it; it is collected in the
  // order the entries were written.
  std::sort(index.begin(), index.end());
  std::string out;
  out.reserve(index.size() * 8 + kTrailerBytes);
  for (std::uint64_t v : index) put_u64(out, v);
  put_u64(out, index.size());
  put_u64(out, index_at);
  // The sum already covers everything written before this, so adding the index, count and offset
  // makes it cover the whole file except the final 32-byte digest. That is the span parse_image
  // and check_file verify.
  sum.update({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
  out.append(as_text(sum.finish()));
  return out;
}

// Seals an image held whole in out: the index starts where the bytes end now.
void finish(std::string& out, std::vector<std::uint64_t> index) {
  Sha256Stream sum;
  sum.update({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
  const std::uint64_t index_at = out.size();
  out += tail(std::move(index), index_at, sum);
}

// The returned image holds views into bytes, which must outlive it.
ImageProblem parse_image(std::string_view bytes, bool verify_checksum, Image& out) {
  Image im;
  if (const ImageProblem p = parse_head(bytes.substr(0, kMaxHeadBytes), im.head); p != ImageProblem::none) return p;
  Trailer t;
  if (bytes.size() < kTrailerBytes ||
      !parse_trailer(bytes.substr(bytes.size() - kTrailerBytes), im.head.size, bytes.size(), t)) {
    return ImageProblem::damaged;
  }
  // The last 32 bytes are the digest itself, so they are left out of what is summed.
  if (verify_checksum && digest_of(bytes.substr(0, bytes.size() - 32)) != t.sum) return ImageProblem::damaged;
  im.count = t.count;
  im.index_at = t.index_at;
  im.index = decode_index(bytes.substr(t.index_at, t.count * 8));
  im.bytes = bytes;
  out = std::move(im);
  return ImageProblem::none;
}

bool entry_at(const Image& image, std::uint64_t offset, Entry& out) {
  // Offsets outside the entries, whether in the header, the index or beyond, are refused before
  // any bytes are read.
  if (offset < image.head.size || offset >= image.index_at) return false;
  const std::string_view rest = image.bytes.substr(offset, image.index_at - offset);
  const std::size_t n = entry_size(rest);
  return n != 0 && n <= rest.size() && parse_entry(rest.substr(0, n), out);
}

}  // namespace rescan

// ---- the cache ------------------------------------------------------------------

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each cache takes the next number, which lets a thread_local window tell a cache it read before
// from a new one.
std::atomic<std::uint64_t> generation{1};

// A file changed this close before the scan started is read again next time.
constexpr std::int64_t kSettleNs = 2'000'000'000;

// The next cache file's bytes are handed on in pieces of about this size.
constexpr std::size_t kWritePiece = 256 * 1024;

// What the old file is read in, per thread: most entries fit many times.
constexpr std::size_t kReadWindow = 32 * 1024;

// A cache file held in memory, for from_bytes().
class BytesIn final : public rescan::CacheFileIn {
 public:
  explicit BytesIn(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  // at > size is tested first, so bytes_.size() - at cannot wrap.
  bool read_at(std::uint64_t at, char* out, std::size_t n) const override {
    if (at > bytes_.size() || n > bytes_.size() - at) return false;
    std::memcpy(out, bytes_.data() + at, n);
    return true;
  }

 private:
  std::string bytes_;
};

// Reads the old cache file through once: its checksum and its index.
rescan::ImageProblem check_file(const rescan::CacheFileIn& in, rescan::Head& head, std::string& head_bytes,
                                std::vector<std::uint64_t>& index, std::uint64_t& index_at) {
  const std::uint64_t size = in.size();
  // An empty file cannot even hold the magic.
  if (size == 0) return rescan::ImageProblem::damaged;
  head_bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, rescan::kMaxHeadBytes)));
  if (!in.read_at(0, head_bytes.data(), head_bytes.size())) return rescan::ImageProblem::damaged;
  if (const rescan::ImageProblem p = rescan::parse_head(head_bytes, head); p != rescan::ImageProblem::none) return p;
  std::string last(rescan::kTrailerBytes, '\0');
  rescan::Trailer t;
  if (size < last.size() || !in.read_at(size - last.size(), last.data(), last.size()) ||
      !rescan::parse_trailer(last, head.size, size, t)) {
    return rescan::ImageProblem::damaged;
  }
  Sha256Stream sum;
  std::string piece(kWritePiece, '\0');
  // size is at least kTrailerBytes here, so this cannot wrap, and the last 32 bytes, the stored
  // digest, are left out.
  const std::uint64_t summed = size - 32;
  // The file is summed in 256 KiB pieces through one buffer, so the old cache is never held whole.
  for (std::uint64_t at = 0; at < summed;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), summed - at));
    if (!in.read_at(at, piece.data(), n)) return rescan::ImageProblem::damaged;
    sum.update({reinterpret_cast<const std::uint8_t*>(piece.data()), n});
    at += n;
  }
  if (sum.finish() != t.sum) return rescan::ImageProblem::damaged;
  // Decoded a piece at a time: the index alone is held whole.
  index.clear();
  index.reserve(static_cast<std::size_t>(t.count));
  for (std::uint64_t at = t.index_at; at < t.index_at + t.count * 8;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), t.index_at + t.count * 8 - at));
    if (!in.read_at(at, piece.data(), n)) return rescan::ImageProblem::damaged;
    const std::vector<std::uint64_t> part = rescan::decode_index(std::string_view(piece).substr(0, n));
    index.insert(index.end(), part.begin(), part.end());
    at += n;
  }
  index_at = t.index_at;
  return rescan::ImageProblem::none;
}

// A window of the old cache file's bytes, read on from an entry when the
// entry is not in it yet.
struct EntryWindow {
  // The file offset of bytes[0].
  std::uint64_t at = 0;
  std::string bytes;

  // The bytes of the whole entry at `offset` (an offset from the index; the
  // entries lie in [entries_begin, entries_end)), read a piece of at least
  // `piece` bytes at a time; empty when the file cannot give them.
  std::string_view entry(const rescan::CacheFileIn& in, std::uint64_t offset, std::uint64_t entries_begin,
                         std::uint64_t entries_end, std::size_t piece) {
    if (offset < entries_begin || offset >= entries_end) return {};
    const std::uint64_t room = entries_end - offset;
    std::size_t n = 0;
    // Whether the window holds the whole entry; n is its size when known.
    const auto holds = [&] {
      n = 0;
      // At least the 4-byte size prefix of the entry must be inside the window before its size can
      // be known.
      if (offset < at || offset - at + 4 > bytes.size()) return false;
      n = rescan::entry_size(std::string_view(bytes).substr(offset - at));
      return n != 0 && n <= room && offset - at + n <= bytes.size();
    };
    // A piece from the entry on; then, once its size is known, all of it.
    for (int pass = 0; pass < 2 && !holds(); ++pass) {
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(room, std::max(piece, n))));
      at = offset;
      // A failed read empties the window, so holds() fails and an empty view is returned.
      if (!in.read_at(offset, bytes.data(), bytes.size())) bytes.clear();
    }
    if (!holds()) return {};
    return std::string_view(bytes).substr(offset - at, n);
  }
};

}  // namespace

struct RescanCache::State {
  std::uint64_t id = 0;  // this cache's generation
  std::int64_t started_ns = 0;
  rescan::Salt salt{};
  rescan::Digest options{};

  // The cache file read at the start, looked into in place.
  std::unique_ptr<rescan::CacheFileIn> old;
  std::string old_head;  // its header's bytes (the version is a view into them)
  std::vector<std::uint64_t> old_index;
  std::uint64_t old_entries_at = 0;
  std::uint64_t old_index_at = 0;
  bool has_old = false;

  // The next cache file, written as the scan goes: to `out` when given,
  // otherwise kept in `whole`.
  std::mutex mu;
  std::unique_ptr<rescan::CacheFileOut> out;
  std::string whole;
  std::string pending;       // bytes not yet handed on
  std::uint64_t offset = 0;  // where `pending` starts
  Sha256Stream sum;
  std::vector<std::uint64_t> index;
  // One flag per position in the old index, so an entry used twice is still copied once.
  std::vector<bool> taken;  // by the old index's place
  std::uint64_t taken_count = 0;
  bool kept_any = false;  // an entry of a file read by this scan
  std::string problem;    // why no next cache can be written
  bool finished = false;
  std::filesystem::path file;  // the cache file opened, when streamed
  std::atomic<std::uint64_t> files_taken{0};

  // Under mu.
  void hand_on() {
    if (pending.empty()) return;
    sum.update({reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size()});
    if (out) {
      if (problem.empty() && !out->write(pending)) problem = "it could not be written";
    } else {
      whole += pending;
    }
    offset += pending.size();
    pending.clear();
  }
  void add_taken();
  // Under mu: one entry more, unless the file grew too large.
  void add(std::string_view path, std::string_view entry_bytes) {
    if (!problem.empty()) return;
    // The entry's offset in the next file: what has been handed on plus what is still pending.
    const std::uint64_t at = offset + pending.size();
    // The projected file size includes this entry, 8 index bytes for every entry so far plus this
    // one, and the trailer. Once over kMaxCacheBytes, the problem is set and every later add does
    // nothing.
    if (at + entry_bytes.size() + 8 * (index.size() + 1) + rescan::kTrailerBytes > kMaxCacheBytes) {
      problem = "it would be larger than " + std::to_string(kMaxCacheBytes >> 20) + " MiB";
      return;
    }
    // The path hash goes into the top half of the value, which is the part index_range matches on.
    index.push_back(rescan::index_value(rescan::path_hash(path), at));
    pending.append(entry_bytes);
    if (pending.size() >= kWritePiece) hand_on();
  }
};

// Under mu, after the scan: the entries taken from the old file join the
// ones kept, read in the order they have there. Left until now, so that a
// rescan that finds everything unchanged copies nothing.
void RescanCache::State::add_taken() {
  std::vector<std::uint32_t> offsets;
  offsets.reserve(static_cast<std::size_t>(taken_count));
  for (std::size_t i = 0; i < taken.size(); ++i) {
    // Offsets are sorted so the window reads the old file forwards, mostly taking entries from
    // bytes it already holds.
    if (taken[i]) offsets.push_back(static_cast<std::uint32_t>(rescan::index_offset_of(old_index[i])));
  }
  std::sort(offsets.begin(), offsets.end());
  EntryWindow window;
  for (const std::uint32_t offset : offsets) {
    const std::string_view bytes = window.entry(*old, offset, old_entries_at, old_index_at, kWritePiece);
    rescan::Entry e;
    // An entry that can no longer be read or parsed is dropped.
    if (!bytes.empty() && rescan::parse_entry(bytes, e)) add(e.path, bytes);
  }
}

RescanCache::RescanCache(std::unique_ptr<State> state, std::string not_used)
    : state_(std::move(state)), not_used_(std::move(not_used)) {}

RescanCache::~RescanCache() = default;

std::uint64_t rescan::cache_generation() { return generation.load(std::memory_order_relaxed); }

std::unique_ptr<RescanCache> RescanCache::open(const std::filesystem::path& file, const ScanRequest& request) {
  // Taken before anything else, so the settle check in keep() measures against a time no later
  // than any file's read.
  const std::int64_t started = now_ns();  // before any file is looked at
  rescan::CacheFileOpen r = rescan::open_cache_file(file, kMaxCacheBytes);
  std::unique_ptr<RescanCache> c = make(std::move(r.file), request, started);
  // A problem from opening the old file replaces the reason make() gave.
  if (!r.problem.empty()) c->not_used_ = std::move(r.problem);
  State& s = *c->state_;
  s.file = file;
  Status folder = file.has_parent_path() ? create_folder_tree(file.parent_path()) : ok_status();
  Result<std::unique_ptr<rescan::CacheFileOut>> out =
      folder.ok() ? rescan::create_cache_file(file) : Result<std::unique_ptr<rescan::CacheFileOut>>(folder.error());
  if (out.ok()) {
    s.out = std::move(out).value();
    s.problem.clear();
    // The header held in pending is written first and enters the sum like any later bytes.
    if (!s.out->write(s.pending)) s.problem = "it could not be written";
    s.sum.update({reinterpret_cast<const std::uint8_t*>(s.pending.data()), s.pending.size()});
    s.offset = s.pending.size();
    s.pending.clear();
  } else {
    s.problem = out.error().message;
  }
  return c;
}

std::unique_ptr<RescanCache> RescanCache::from_bytes(std::string bytes, const ScanRequest& request,
                                                     std::int64_t started_ns) {
  std::unique_ptr<rescan::CacheFileIn> in;
  if (!bytes.empty()) {
    in = std::make_unique<BytesIn>(std::move(bytes));
  }
  return make(std::move(in), request, started_ns);
}

std::unique_ptr<RescanCache> RescanCache::make(std::unique_ptr<rescan::CacheFileIn> in, const ScanRequest& request,
                                               std::int64_t started_ns) {
  auto state = std::make_unique<State>();
  // fetch_add returns the old value, and the counter starts at 1, so the first cache gets id 2. No
  // id is ever 0, the value a fresh thread_local window starts with.
  state->id = generation.fetch_add(1, std::memory_order_relaxed) + 1;
  state->started_ns = started_ns;
  std::string why;
  if (in) {
    rescan::Head head;
    switch (check_file(*in, head, state->old_head, state->old_index, state->old_index_at)) {
      case rescan::ImageProblem::none:
        if (head.version != BRIMVALE_VERSION) {
          why = "it was written by version " + sanitize_utf8(head.version);
        } else if (rescan::options_digest(head.salt, request) != head.options) {
          why = "it was written for other reading options or passwords";
        } else {
          state->has_old = true;
          state->salt = head.salt;
          state->options = head.options;
          state->old_entries_at = head.size;
          state->old = std::move(in);
        }
        break;
      case rescan::ImageProblem::not_a_cache:
        why = "it is not a scan cache";
        break;
      case rescan::ImageProblem::other_format:
        why = "it was written by another version";
        break;
      case rescan::ImageProblem::damaged:
        why = "it is damaged";
        break;
    }
    if (!state->has_old) {
      // A rejected file leaves no index behind, so taken is sized 0 below.
      state->old_index = {};
      state->old_head = {};
    }
  }
  if (!state->has_old) {
    // A new salt and options digest for the next file when no old one can be used.
    state->salt = rescan::random_salt();
    state->options = rescan::options_digest(state->salt, request);
  }
  state->taken.assign(state->old_index.size(), false);
  state->index.reserve(state->old_index.size());
  state->pending = rescan::header(BRIMVALE_VERSION, state->salt, state->options, state->started_ns);
  return std::unique_ptr<RescanCache>(new RescanCache(std::move(state), std::move(why)));
}

std::uint64_t RescanCache::files_taken() const { return state_->files_taken.load(std::memory_order_relaxed); }

bool RescanCache::take(const string_type& path, const FileStamp& stamp, FileOutcome& out) {
  State& s = *state_;
  if (!s.has_old) return false;
  const std::string_view p = rescan::path_bytes(path);
  // The entry is found by hash first and then by comparing the full path.
  const auto [first, end] = rescan::index_range(s.old_index, rescan::path_hash(p));
  // A window of the old file kept per thread: entries were written as the
  // files came, so the next file's entry is most often in the same window.
  struct Window {
    std::uint64_t cache = 0;  // the cache it belongs to (its generation)
    EntryWindow bytes;
  };
  // One window per thread, reused across calls. It is reset when it belongs to another cache, so
  // it never holds bytes of a different file.
  thread_local Window w;
  if (w.cache != s.id) w = Window{s.id, {}};
  for (std::size_t i = first; i < end; ++i) {
    const std::uint64_t offset = rescan::index_offset_of(s.old_index[i]);
    const std::string_view bytes = w.bytes.entry(*s.old, offset, s.old_entries_at, s.old_index_at, kReadWindow);
    if (bytes.empty()) continue;
    rescan::Entry e;
    if (!rescan::parse_entry(bytes, e) || e.path != p) continue;
    // The first entry with this path decides: a stamp that differs, or an outcome that will not
    // decode, means the file must be read again.
    if (e.stamp != stamp || !rescan::decode_outcome(e.outcome, out)) return false;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      // Counted once even if the same file is taken twice.
      if (!s.taken[i]) {
        s.taken[i] = true;
        ++s.taken_count;
      }
    }
    s.files_taken.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void RescanCache::keep(const string_type& path, const FileStamp& stamp, const FileOutcome& o) {
  State& s = *state_;
  if (!o.keys.empty() || o.readable_by_others || o.key_file) return;
  // A file that could not be read may be readable next time (too many open
  // files, a disk error): it is read again.
  for (const Finding& f : o.findings) {
    if (f.reason == FindingReason::cannot_read) return;
  }
  // Files changed within 2 s before the start are not kept. For example, with a start at 100 s, a
  // change at 99 s is at or after 98 s, so the file is read again next time.
  if (std::max(stamp.modified_ns, stamp.changed_ns) >= s.started_ns - kSettleNs) return;
  const std::string_view p = rescan::path_bytes(path);
  // The entry is built outside the lock in a per-thread buffer, so only the append happens under
  // the lock.
  thread_local std::string entry;
  entry.clear();
  rescan::append_entry(entry, p, stamp, rescan::encode_outcome(o));
  std::lock_guard<std::mutex> lock(s.mu);
  s.kept_any = true;
  s.add(p, entry);
}

std::string RescanCache::next_bytes() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  // Only for a cache with no output file, and only once; any later call gets empty bytes.
  if (s.out || s.finished) return {};
  s.finished = true;
  // The entries taken from the old file are copied only now, after every kept entry.
  if (s.has_old) s.add_taken();
  s.hand_on();
  s.whole += rescan::tail(std::move(s.index), s.offset, s.sum);
  return std::move(s.whole);
}

Status RescanCache::save(const std::filesystem::path& file) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  // The file is written at most once; the first save or next_bytes decides it.
  if (s.finished) return Error{"it was written already", {}};
  // Every file taken from the cache and none read, and no entry left unused:
  // the file says what it says already.
  if (s.has_old && !s.kept_any && s.taken_count == s.old_index.size() && file == s.file) {
    s.finished = true;
    s.out.reset();  // removes the temporary file
    return ok_status();
  }
  if (!s.problem.empty()) {
    // Resetting the output is what drops the unfinished temporary file.
    s.out.reset();
    return Error{s.problem, {}};
  }
  if (s.out) {
    // Written as the scan went: only to the file it was opened from.
    s.finished = true;
    // The streamed bytes can only be committed to the file opened by open().
    if (file != s.file) {
      s.out.reset();
      return Error{"it was opened from another file", {}};
    }
    if (s.has_old) s.add_taken();
    s.hand_on();
    const std::string tail = rescan::tail(std::move(s.index), s.offset, s.sum);
    Status written = ok_status();
    // A problem from add_taken or from an earlier write fails the save, and the file is not
    // committed.
    if (!s.problem.empty() || !s.out->write(tail)) {
      written = Error{s.problem.empty() ? "it could not be written" : s.problem, {}};
    } else {
      written = s.out->commit();
    }
    s.out.reset();
    return written;
  }
  // The lock is released because next_bytes() takes the mutex itself.
  lock.unlock();
  const std::string bytes = next_bytes();
  if (file.has_parent_path()) {
    if (Status made = create_folder_tree(file.parent_path()); !made.ok()) return made;
  }
  return write_file_atomically(file, bytes);
}

}  // namespace brimvale
