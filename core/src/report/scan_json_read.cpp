/*
 * Reads a scan.json from a stream into an EarlierScan. Top-level members arrive as whole JSON
 * values, except the items of certs and findings, which arrive one at a time as raw text.
 * RecordReader parses those texts into records whose strings are copied into the scan's own
 * storage. When more than one worker is available and a thread can be started, Pipeline parses the
 * record texts on a second thread while the stream is still being read. The two threads swap full
 * and empty batches under one mutex and condition variable. A parser error is reported ahead of
 * any reading error, and then scanned_at, certs and findings must all have been seen.
 */
#include "brimvale/report/scan_json_read.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/work_pool.h"
#include "brimvale/base/json_stream.h"
#include "brimvale/base/os_error.h"

namespace brimvale {
namespace {

using namespace std::string_view_literals;

// Used for any member or record of the wrong shape; unlike the JSON errors built in refused, it
// names no byte offset.
Error not_scan_json(const std::string& why) { return Error{"not a scan.json of this version: " + why, {}}; }

// A signed integer passes as is; an unsigned one passes only if it fits in int64. For example,
// 2^63 gives nullopt, so scanned_at is refused rather than wrapping to a negative time.
std::optional<std::int64_t> integer_of(const json::Value& v) {
  if (v.kind == json::Kind::integer) return v.integer;
  if (v.kind == json::Kind::uinteger && v.uinteger <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.uinteger);
  }
  return std::nullopt;
}

// Appends each string item to out and returns false at the first item that is not a string,
// leaving the items before it in out. An empty array returns true and appends nothing.
bool strings_of(const json::Value& v, std::vector<std::string>& out) {
  if (v.kind != json::Kind::array) return false;
  for (const json::Value& item : v.items) {
    if (item.kind != json::Kind::string) return false;
    out.push_back(item.string);
  }
  return true;
}

// Reads the records of a scan.json one at a time into an EarlierScan, each
// text straight into the scan's own blocks: nothing is allocated per record.
class RecordReader {
 public:
  // Holds a reference to the scan, which must outlive the reader. With a Pipeline, the records are
  // written into the scan from the parser thread through this reader.
  explicit RecordReader(EarlierScan& scan) : scan_(scan) {}

  // Each known member is read into c and marked as seen, unknown members are skipped, and the
  // record is appended only if all seven known members were present. A member given twice is read
  // twice, and the later value wins.
  Status cert(std::string_view text, std::uint64_t offset) {
    // The one cursor is reused for every record; reset points it at this record's text.
    cursor_.reset(text);
    EarlierScan::Cert c;
    bool fingerprint = false, subject = false, common_name = false, not_before = false, not_after = false;
    bool sans = false, locations = false;
    // refused prefers the cursor's own error, so malformed JSON is reported with its offset, and
    // this shape message is used only when the JSON itself is well formed.
    if (!cursor_.begin_object()) return refused(offset, "a certificate that is not an object");
    while (cursor_.next_member(name_, name_scratch_)) {
      bool read = true;
      if (name_ == "fingerprint"sv) {
        // The chained assignment records both that the member was read and that it was seen; a
        // failed read makes read false and ends the record below.
        read = fingerprint = text_of(c.fingerprint);
      } else if (name_ == "subject"sv) {
        read = subject = text_of(c.subject);
      } else if (name_ == "common_name"sv) {
        read = common_name = text_of(c.common_name);
      } else if (name_ == "not_before"sv) {
        read = not_before = cursor_.integer(c.not_before);
      } else if (name_ == "not_after"sv) {
        read = not_after = cursor_.integer(c.not_after);
      } else if (name_ == "sans"sv) {
        // Stores a pointer to the first kept view together with a count, rather than a container,
        // so the record owns no allocation of its own.
        read = sans = list_of(c.sans, c.sans_count);
      } else if (name_ == "locations"sv) {
        read = locations = list_of(c.locations, c.locations_count);
      } else {
        // Unknown members are stepped over, so a newer writer's extra fields do not stop the read.
        read = cursor_.skip();
      }
      if (!read) return refused(offset, "a certificate without its fields");
    }
    // next_member also returns false when the cursor fails, so ok() is needed to tell a JSON error
    // apart from the normal close of the object; end() must then hold as well.
    if (!cursor_.ok() || !cursor_.end()) return refused(offset, "a certificate that is not an object");
    if (!fingerprint || !subject || !common_name || !not_before || !not_after || !sans || !locations) {
      // The JSON was well formed here, so the shape error is returned directly rather than through
      // refused.
      return not_scan_json("a certificate without its fields");
    }
    // The views in c point into storage kept by the scan, so copying the record copies no text.
    scan_.certs.push_back(c);
    return ok_status();
  }

  // Same scheme as cert, with five required members; severity and kind are mapped from their
  // names, and fingerprint may be null.
  Status finding(std::string_view text, std::uint64_t offset) {
    cursor_.reset(text);
    EarlierScan::Finding f;
    bool severity = false, kind = false, subject = false, detail = false, fingerprint = false;
    if (!cursor_.begin_object()) return refused(offset, "a finding that is not an object");
    while (cursor_.next_member(name_, name_scratch_)) {
      bool read = true;
      if (name_ == "severity"sv) {
        // The name is read into value_ first, and then mapped to the enum; if the mapping fails,
        // severity_of leaves a specific message in unknown_.
        read = severity = cursor_.string(value_) && severity_of(f.severity);
      } else if (name_ == "kind"sv) {
        read = kind = cursor_.string(value_) && kind_of(f.kind);
      } else if (name_ == "subject"sv) {
        read = subject = text_of(f.subject);
      } else if (name_ == "detail"sv) {
        read = detail = text_of(f.detail);
      } else if (name_ == "fingerprint"sv) {
        // A null fingerprint still counts as present. It leaves f.fingerprint as it was
        // constructed, while a string is kept and assigned.
        fingerprint = true;
        if (!cursor_.null()) {
          std::string_view fp;
          read = text_of(fp);
          f.fingerprint = fp;
        }
      } else {
        read = cursor_.skip();
      }
      // An unknown kind or severity gets its own message; any other failed read gets the generic
      // one.
      if (!read) return refused(offset, unknown_ ? unknown_ : "a finding without its fields");
    }
    if (!cursor_.ok() || !cursor_.end()) return refused(offset, "a finding that is not an object");
    if (!severity || !kind || !subject || !detail || !fingerprint) return not_scan_json("a finding without its fields");
    scan_.findings.push_back(f);
    return ok_status();
  }

 private:
  // A JSON error where there is one, else what is wrong with the record.
  Error refused(std::uint64_t offset, const char* what) {
    // A cursor error takes precedence because it carries the JSON parser's own message, prefixed
    // with the record's byte offset.
    if (!cursor_.ok()) {
      return Error{"in the value at byte " + std::to_string(offset) + ": " + cursor_.error().message, {}};
    }
    return not_scan_json(what);
  }

  // The text may be a view into the record's text or into the value_ scratch buffer, neither of
  // which lasts past this record, so it is copied into the scan with keep.
  bool text_of(std::string_view& out) {
    std::string_view text;
    if (!cursor_.string(text, value_)) return false;
    out = scan_.keep(text);
    return true;
  }

  // list_ is reused across records and only collects the views; keep(list_) then stores them in
  // the scan, and the count is narrowed to 32 bits.
  bool list_of(const std::string_view*& first, std::uint32_t& count) {
    list_.clear();
    if (!cursor_.begin_array()) return false;
    while (cursor_.next_item()) {
      std::string_view text;
      if (!text_of(text)) return false;
      list_.push_back(text);
    }
    // The loop also ends on a cursor error, which must not pass as the end of the array.
    if (!cursor_.ok()) return false;
    first = scan_.keep(list_);
    count = static_cast<std::uint32_t>(list_.size());
    return true;
  }

  // Looks up value_, the name just read, and leaves a message in unknown_ for finding() to report
  // when the name is not known.
  bool kind_of(FindingKind& out) {
    const std::optional<FindingKind> k = finding_kind_named(value_);
    if (!k) {
      unknown_ = "a finding of an unknown kind";
      return false;
    }
    out = *k;
    return true;
  }

  bool severity_of(Severity& out) {
    // Only these three severities are accepted, each compared against its printed name.
    for (Severity s : {Severity::high, Severity::medium, Severity::info}) {
      if (value_ == severity_name(s)) {
        out = s;
        return true;
      }
    }
    unknown_ = "a finding of an unknown severity";
    return false;
  }

  EarlierScan& scan_;
  json::Cursor cursor_{32};
  std::string_view name_;
  // Scratch strings reused for every member, so that reading a name or a string allocates only
  // when one is longer than any seen before.
  std::string name_scratch_, value_;
  std::vector<std::string_view> list_;
  const char* unknown_ = nullptr;
};

// Parsing the records is about half the work of reading a scan.json. Where
// there is a second processor it runs there, beside the reading: the reader
// copies the records' texts into one of two batches, the parser takes each
// batch when it is full, in order, and hands it back empty.
class Pipeline {
 public:
  // Each batch reserves 1.25 times kBatchBytes, that is 1 MiB plus 256 KiB = 1,310,720 bytes. A
  // batch is handed over only once it reaches 1 MiB, and the record that crosses that mark still
  // lands in it. Batch 0 is filled first, and batch 1 starts out free.
  explicit Pipeline(RecordReader& records) : records_(records) {
    for (Batch& b : batches_) b.text.reserve(kBatchBytes + (kBatchBytes >> 2));
    filling_ = &batches_[0];
    free_.push_back(&batches_[1]);
    try {
      // The thread is started only after filling_ and free_ are set, since parse() reads them. If
      // no thread can be had, parser_ stays non-joinable and running() reports false.
      parser_ = std::thread([this] { parse(); });
    } catch (const std::system_error&) {
      // no thread to be had: the caller parses in turn
    }
  }
  // Joins the parser if finish() was never called. A second call finds the thread already joined
  // and just returns error_.
  ~Pipeline() { (void)finish(); }
  bool running() const { return parser_.joinable(); }

  // One record's text; false once the parser has met an error.
  bool add(bool cert, std::string_view text, std::uint64_t offset) {
    // No lock is taken while filling: filling_ is touched only by the reading thread until it is
    // pushed onto full_.
    Batch& b = *filling_;
    // Items store positions rather than views, because appending to b.text may reallocate it.
    b.items.push_back(Item{cert, b.text.size(), text.size(), offset});
    b.text.append(text);
    // Below 1 MiB the call returns without touching the mutex, so most records cost no locking.
    if (b.text.size() < kBatchBytes) return true;
    std::unique_lock lock(mutex_);
    full_.push_back(filling_);
    changed_.notify_all();
    // With only two batches, the reader waits here whenever the parser still holds the other
    // batch. It also stops waiting once the parser has failed, so it never blocks forever.
    changed_.wait(lock, [&] { return !free_.empty() || failed_; });
    // The caller turns this false into Next::stop; the reason for stopping comes from finish().
    if (failed_) return false;
    filling_ = free_.back();
    free_.pop_back();
    return true;
  }

  // The rest handed over and parsed: the parser's error, if it met one.
  Status finish() {
    // The partly filled batch is always pushed, even when it is empty, because parse() handles an
    // empty batch by parsing nothing.
    if (parser_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        full_.push_back(filling_);
        ended_ = true;
        changed_.notify_all();
      }
      // The join happens outside the lock, so the parser can still take the mutex to drain the
      // batches left in full_.
      parser_.join();
    }
    return error_;
  }

 private:
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
  struct Item {
    bool cert;
    std::size_t at, size;
    std::uint64_t offset;
  };
  struct Batch {
    std::string text;
    std::vector<Item> items;
  };

  // Batches are parsed in the order they were handed over, one at a time, outside the lock. The
  // loop ends only when full_ is empty and ended_ is set, so batches pushed before the end are
  // still parsed.
  void parse() {
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || ended_; });
        if (full_.empty()) return;
        b = full_.front();
        // full_ holds at most two batches, so erasing from the front is cheap.
        full_.erase(full_.begin());
      }
      for (const Item& item : b->items) {
        const std::string_view text(b->text.data() + item.at, item.size);
        Status s = item.cert ? records_.cert(text, item.offset) : records_.finding(text, item.offset);
        // The first error is stored and wakes a waiting add(). The parser then returns, leaving
        // the rest of this batch and any queued batches unparsed.
        if (!s.ok()) {
          std::lock_guard lock(mutex_);
          error_ = s;
          failed_ = true;
          changed_.notify_all();
          return;
        }
      }
      // Clearing keeps the capacity, so refilling the batch does not reallocate.
      b->text.clear();
      b->items.clear();
      std::lock_guard lock(mutex_);
      free_.push_back(b);
      changed_.notify_all();
    }
  }

  RecordReader& records_;
  Batch batches_[2];
  Batch* filling_ = nullptr;
  std::vector<Batch*> free_, full_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false, failed_ = false;
  // Written by the parser under the mutex, and read by finish() only after the join.
  Status error_ = ok_status();
  std::thread parser_;
};

}  // namespace

Result<EarlierScan> read_scan_json(std::istream& in) {
  EarlierScan r;
  RecordReader records(r);
  std::optional<Pipeline> pipeline;
  // The pipeline is used only when a second worker is available; otherwise records are parsed
  // inline as they are read.
  if (default_worker_count() > 1) pipeline.emplace(records);
  // The thread could not be started, so parsing falls back to inline.
  if (pipeline && !pipeline->running()) pipeline.reset();
  bool have_time = false, have_certs = false, have_findings = false;
  // Only the items of these two members are delivered as raw text; every other member arrives
  // parsed.
  const auto streamed = [](std::string_view name) { return name == "certs" || name == "findings"; };
  Status read = json::read_object_streamed(
      in, streamed,
      [&](const std::string& name, json::Value&& v, bool) -> Result<json::Next> {
        // A scanned_at given twice is read twice, and the later value wins.
        if (name == "scanned_at") {
          std::optional<std::int64_t> t = integer_of(v);
          if (!t) return not_scan_json("scanned_at is not a time");
          r.scanned_at = *t;
          have_time = true;
        } else if (name == "sources") {
          if (!strings_of(v, r.sources)) return not_scan_json("sources is not a list of texts");
        } else if (name == "certs") {
          // Its items follow, as texts; anything else is not a list.
          if (v.kind != json::Kind::array) return not_scan_json("certs is not a list");
          // This only marks the member as present; its items are handled by the second callback.
          have_certs = true;
        } else if (name == "findings") {
          if (v.kind != json::Kind::array) return not_scan_json("findings is not a list");
          have_findings = true;
        }
        // Members with other names are ignored.
        return json::Next::more;
      },
      [&](const std::string& name, std::string_view text, std::uint64_t offset) -> Result<json::Next> {
        // With a pipeline, a false return stops the reading; the parser's error then comes from
        // finish() below.
        if (pipeline) return pipeline->add(name == "certs", text, offset) ? json::Next::more : json::Next::stop;
        // Without a pipeline, a bad record stops the read at once with its own error.
        Status s = name == "certs" ? records.cert(text, offset) : records.finding(text, offset);
        if (!s.ok()) return s.error();
        return json::Next::more;
      });
  // A record refused by the parser comes before anything the reading met
  // after it.
  if (pipeline) {
    if (Status parsed = pipeline->finish(); !parsed.ok()) return parsed.error();
  }
  if (!read.ok()) return read.error();
  // The required members are checked only after every error seen while reading has been reported.
  if (!have_time || !have_certs || !have_findings) return not_scan_json("scanned_at, certs or findings missing");
  return r;
}

// A folder is resolved to the scan.json inside it. If is_directory fails, its error is overwritten
// by file_size, which fails in turn for a path that does not exist.
Result<EarlierScan> read_scan_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path file = path;
  if (std::filesystem::is_directory(path, ec)) file = path / "scan.json";
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Error{os_error_message(ec.value()), {}};
  // The size is checked before opening, so an oversized file is refused without reading any of it.
  if (size > kScanJsonReadLimit) return Error{"too large (" + std::to_string(size) + " bytes)", {}};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"cannot be opened", {}};
  return read_scan_json(in);
}

}  // namespace brimvale
