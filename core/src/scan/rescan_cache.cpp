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

void put_u32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_u64(std::string& o, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_i64(std::string& o, std::int64_t v) { put_u64(o, static_cast<std::uint64_t>(v)); }

void put_text(std::string& o, std::string_view t) {
  put_u32(o, static_cast<std::uint32_t>(t.size()));
  o.append(t);
}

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
  explicit Cursor(std::string_view d) : d_(d) {}

  std::size_t left() const { return d_.size() - at_; }
  std::size_t at() const { return at_; }

  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<std::uint8_t>(d_[at_++]);
    return true;
  }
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
    if (left() < 1 || static_cast<std::uint8_t>(d_[at_]) > 1) return false;
    (void)u8(b);
    v = b == 1;
    return true;
  }
  bool bytes(std::size_t n, std::string_view& v) {
    if (left() < n) return false;
    v = d_.substr(at_, n);
    at_ += n;
    return true;
  }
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
    if (!u32(n) || static_cast<std::uint64_t>(n) * least > left()) {
      at_ = start;
      return false;
    }
    return true;
  }
  bool texts(std::vector<std::string>& v) {
    std::uint32_t n = 0;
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
  put_bool(o, key_locations.has_value());
  if (key_locations) put_texts(o, *key_locations);
  put_text(o, issuer_label);
  put_u32(o, static_cast<std::uint32_t>(ipv6_sans.size()));
  for (const Ipv6Address& a : ipv6_sans) o.append(reinterpret_cast<const char*>(a.data()), a.size());
  put_text(o, key_id);
}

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
  if (has_key_locations && !c.texts(key_locations.emplace())) return false;
  std::uint32_t n = 0;
  if (!c.text(issuer_label) || !c.count(n, 16)) return false;
  ipv6_sans.resize(n);
  for (Ipv6Address& a : ipv6_sans) {
    if (!c.array(a)) return false;
  }
  return c.text(key_id);
}

void put_finding(std::string& o, const Finding& f) {
  const auto& [severity, kind, subject, detail, fingerprint, cause, reason] = f;
  put_u8(o, static_cast<std::uint8_t>(severity));
  put_u8(o, static_cast<std::uint8_t>(kind));
  put_text(o, subject);
  put_text(o, detail);
  put_bool(o, fingerprint.has_value());
  if (fingerprint) put_text(o, *fingerprint);
  put_text(o, cause);
  put_u8(o, static_cast<std::uint8_t>(reason));
}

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

constexpr std::size_t kTrailerBytes = 8 + 8 + 32;

}  // namespace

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

bool decode_outcome(std::string_view bytes, FileOutcome& out) {
  Cursor c(bytes);
  FileOutcome o;
  std::uint32_t n = 0;
  if (!c.boolean(o.not_opened) || !c.count(n, 64)) return false;
  o.certs.resize(n);
  for (auto& [record, location] : o.certs) {
    if (!get_record(c, record) || !c.text(location)) return false;
  }
  if (!c.count(n, 16)) return false;
  o.findings.resize(n);
  for (Finding& f : o.findings) {
    if (!get_finding(c, f)) return false;
  }
  if (c.left() != 0) return false;
  out = std::move(o);
  return true;
}

std::string_view path_bytes(const std::filesystem::path::string_type& p) {
  return {reinterpret_cast<const char*>(p.data()), p.size() * sizeof(p[0])};
}

std::uint64_t path_hash(std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char ch : path) {
    h ^= static_cast<std::uint8_t>(ch);
    h *= 0x100000001b3ull;
  }
  return h;
}

Digest options_digest(const Salt& salt, const ScanRequest& request) {
  // Sized once: a string that grows leaves copies of what it held behind.
  std::size_t size = 256;
  for (const std::string& p : request.pfx_passwords) size += 4 + p.size();
  std::string in;
  in.reserve(size);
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

ImageProblem parse_image(std::string_view bytes, bool verify_checksum, Image& out) {
  Cursor c(bytes);
  std::string_view magic;
  if (!c.bytes(kMagic.size(), magic) || magic != kMagic) return ImageProblem::not_a_cache;
  std::uint32_t format = 0;
  if (!c.u32(format)) return ImageProblem::damaged;
  if (format != kCacheFormat) return ImageProblem::other_format;
  Image im;
  if (!c.text(im.version) || !c.array(im.salt) || !c.array(im.options) || !c.i64(im.started_ns)) {
    return ImageProblem::damaged;
  }
  im.entries_at = c.at();
  if (c.left() < kTrailerBytes) return ImageProblem::damaged;
  const std::size_t trailer_at = bytes.size() - kTrailerBytes;
  Cursor t(bytes.substr(trailer_at));
  std::uint64_t index_at = 0;
  Digest sum{};
  if (!t.u64(im.count) || !t.u64(index_at) || !t.array(sum)) return ImageProblem::damaged;
  // The index fills the space between the entries and the trailer exactly.
  if (index_at < im.entries_at || index_at > trailer_at || im.count > (trailer_at - index_at) / 16 ||
      im.count * 16 != trailer_at - index_at) {
    return ImageProblem::damaged;
  }
  if (verify_checksum && digest_of(bytes.substr(0, trailer_at + 16)) != sum) return ImageProblem::damaged;
  im.entries = bytes.substr(im.entries_at, index_at - im.entries_at);
  im.index = bytes.substr(index_at, trailer_at - index_at);
  out = im;
  return ImageProblem::none;
}

namespace {

std::uint64_t index_u64(const Image& image, std::uint64_t place, std::size_t half) {
  Cursor c(image.index.substr(place * 16 + half * 8, 8));
  std::uint64_t v = 0;
  (void)c.u64(v);
  return v;
}

}  // namespace

std::uint64_t index_offset(const Image& image, std::uint64_t place) { return index_u64(image, place, 1); }

std::pair<std::uint64_t, std::uint64_t> index_range(const Image& image, std::uint64_t hash) {
  std::uint64_t lo = 0, hi = image.count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (index_u64(image, mid, 0) < hash) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::uint64_t end = lo;
  while (end < image.count && index_u64(image, end, 0) == hash) ++end;
  return {lo, end};
}

bool entry_at(const Image& image, std::uint64_t offset, Entry& out) {
  if (offset < image.entries_at || offset - image.entries_at >= image.entries.size()) return false;
  Cursor c(image.entries.substr(offset - image.entries_at));
  Entry e;
  std::uint64_t modified = 0, changed = 0;
  if (!c.text(e.path) || !c.u64(e.stamp.device) || !c.u64(e.stamp.inode) || !c.u64(e.stamp.size) || !c.u64(modified) ||
      !c.u64(changed) || !c.u32(e.stamp.mode) || !c.text(e.outcome)) {
    return false;
  }
  e.stamp.modified_ns = static_cast<std::int64_t>(modified);
  e.stamp.changed_ns = static_cast<std::int64_t>(changed);
  e.size = c.at();
  out = e;
  return true;
}

void append_entry(std::string& out, std::string_view path, const FileStamp& stamp, std::string_view outcome) {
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

void finish(std::string& out, std::vector<Placed> placed) {
  std::sort(placed.begin(), placed.end());
  const std::uint64_t index_at = out.size();
  for (const Placed& p : placed) {
    put_u64(out, p.hash);
    put_u64(out, p.offset);
  }
  put_u64(out, placed.size());
  put_u64(out, index_at);
  out.append(as_text(digest_of(out)));
}

}  // namespace rescan

// ---- the cache ------------------------------------------------------------------

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::atomic<std::uint64_t> generation{1};

// A file changed this close before the scan started is read again next time.
constexpr std::int64_t kSettleNs = 2'000'000'000;

}  // namespace

struct RescanCache::State {
  std::int64_t started_ns = 0;
  rescan::Salt salt{};
  rescan::Digest options{};

  std::string old_bytes;  // the cache file read at the start
  rescan::Image old;
  bool has_old = false;

  std::mutex mu;
  std::string fresh;  // the entries of the files read by this scan
  std::vector<rescan::Placed> fresh_placed;
  std::vector<std::uint64_t> taken;  // offsets in old_bytes of the entries taken
  std::atomic<std::uint64_t> files_taken{0};
};

RescanCache::RescanCache(std::unique_ptr<State> state, std::string not_used)
    : state_(std::move(state)), not_used_(std::move(not_used)) {}

RescanCache::~RescanCache() = default;

std::unique_ptr<RescanCache> RescanCache::open(const std::filesystem::path& file, const ScanRequest& request) {
  const std::int64_t started = now_ns();  // before any file is looked at
  rescan::CacheFileRead r = rescan::read_cache_file(file, kMaxCacheBytes);
  if (!r.missing && r.problem.empty() && r.bytes.empty()) r.problem = "it is damaged";
  if (!r.problem.empty()) {
    std::unique_ptr<RescanCache> c = from_bytes({}, request, started);
    c->not_used_ = std::move(r.problem);
    return c;
  }
  return from_bytes(std::move(r.bytes), request, started);
}

std::uint64_t rescan::cache_generation() { return generation.load(std::memory_order_relaxed); }

std::unique_ptr<RescanCache> RescanCache::from_bytes(std::string bytes, const ScanRequest& request,
                                                     std::int64_t started_ns) {
  generation.fetch_add(1, std::memory_order_relaxed);
  auto state = std::make_unique<State>();
  state->started_ns = started_ns;
  std::string why;
  if (!bytes.empty()) {
    state->old_bytes = std::move(bytes);
    switch (rescan::parse_image(state->old_bytes, true, state->old)) {
      case rescan::ImageProblem::none:
        if (state->old.version != BRIMVALE_VERSION) {
          why = "it was written by version " + sanitize_utf8(state->old.version);
        } else if (rescan::options_digest(state->old.salt, request) != state->old.options) {
          why = "it was written for other reading options or passwords";
        } else {
          state->has_old = true;
          state->salt = state->old.salt;
          state->options = state->old.options;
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
    if (!state->has_old) state->old_bytes = {};
  }
  if (!state->has_old) {
    state->salt = rescan::random_salt();
    state->options = rescan::options_digest(state->salt, request);
  }
  return std::unique_ptr<RescanCache>(new RescanCache(std::move(state), std::move(why)));
}

std::uint64_t RescanCache::files_taken() const { return state_->files_taken.load(std::memory_order_relaxed); }

bool RescanCache::take(const string_type& path, const FileStamp& stamp, FileOutcome& out) {
  State& s = *state_;
  if (!s.has_old) return false;
  const std::string_view p = rescan::path_bytes(path);
  const auto [first, end] = rescan::index_range(s.old, rescan::path_hash(p));
  for (std::uint64_t i = first; i < end; ++i) {
    const std::uint64_t offset = rescan::index_offset(s.old, i);
    rescan::Entry e;
    if (!rescan::entry_at(s.old, offset, e) || e.path != p) continue;
    if (e.stamp != stamp || !rescan::decode_outcome(e.outcome, out)) return false;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.taken.push_back(offset);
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
  if (std::max(stamp.modified_ns, stamp.changed_ns) >= s.started_ns - kSettleNs) return;
  const std::string_view p = rescan::path_bytes(path);
  const std::string outcome = rescan::encode_outcome(o);
  std::lock_guard<std::mutex> lock(s.mu);
  s.fresh_placed.push_back({rescan::path_hash(p), s.fresh.size()});
  rescan::append_entry(s.fresh, p, stamp, outcome);
}

std::string RescanCache::next_bytes() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  std::string out = rescan::header(BRIMVALE_VERSION, s.salt, s.options, s.started_ns);
  const std::uint64_t base = out.size();
  std::vector<rescan::Placed> placed;
  placed.reserve(s.fresh_placed.size() + s.taken.size());
  for (const rescan::Placed& p : s.fresh_placed) placed.push_back({p.hash, base + p.offset});
  out.append(s.fresh);
  std::vector<std::uint64_t> taken = s.taken;
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  for (std::uint64_t offset : taken) {
    rescan::Entry e;
    if (!rescan::entry_at(s.old, offset, e)) continue;
    placed.push_back({rescan::path_hash(e.path), out.size()});
    out.append(std::string_view(s.old_bytes).substr(offset, e.size));
  }
  rescan::finish(out, std::move(placed));
  return out;
}

Status RescanCache::save(const std::filesystem::path& file) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.has_old && s.fresh.empty()) {
      // Every file taken from the cache and none read: unless some entry went
      // unused, the file would say what it says already.
      std::vector<std::uint64_t> taken = s.taken;
      std::sort(taken.begin(), taken.end());
      if (static_cast<std::uint64_t>(std::unique(taken.begin(), taken.end()) - taken.begin()) == s.old.count) {
        return ok_status();
      }
    }
  }
  const std::string bytes = next_bytes();
  if (bytes.size() > kMaxCacheBytes) {
    return Error{"it would be larger than " + std::to_string(kMaxCacheBytes >> 20) + " MiB", {}};
  }
  if (file.has_parent_path()) {
    if (Status made = create_folder_tree(file.parent_path()); !made.ok()) return made;
  }
  return write_file_atomically(file, bytes);
}

}  // namespace brimvale
