// The scan driver: sources and files, reading streamed from the walk and
// merged by fingerprint in file order as it goes, store certificates,
// ordering, reference time, findings.

#include "brimvale/scan/scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/judge/findings.h"
#include "brimvale/judge/keys.h"
#include "brimvale/read/container.h"
#include "brimvale/read/stores.h"
#include "brimvale/read/summary.h"
#include "brimvale/scan/rescan_cache.h"
#include "brimvale/walk/walk.h"
#include "scan/file_stream.h"
#include "scan/scan_internal.h"
#include "scan/scan_probes.h"

namespace brimvale {
namespace {

// One certificate of the merge: the record inserted first, and, once its
// location list has grown past a few entries, a set of views of those
// entries, so that finding a duplicate costs the same for the 200,000th copy
// as for the second. The views are rebuilt whenever the list reallocates
// (strings kept in place may move with it); doubling capacity keeps that
// linear over all copies.
struct Merged {
  CertRecord record;
  std::unordered_set<std::string_view> seen;  // empty while the list is short
};

using CertMap = std::map<std::string, Merged>;

constexpr std::size_t kShortList = 8;

void add_location(Merged& m, std::string&& location) {
  auto& locs = m.record.locations;
  if (locs.size() < kShortList) {
    if (std::find(locs.begin(), locs.end(), location) == locs.end()) locs.push_back(std::move(location));
    return;
  }
  if (m.seen.empty()) m.seen.insert(locs.begin(), locs.end());
  if (m.seen.contains(location)) return;
  const bool reallocates = locs.size() == locs.capacity();
  locs.push_back(std::move(location));
  if (reallocates) {
    m.seen.clear();
    m.seen.insert(locs.begin(), locs.end());
  } else {
    m.seen.insert(locs.back());
  }
}

// The first record of a fingerprint stays; each location is listed once, in
// the order first merged.
void merge(CertMap& certs, CertRecord&& record, std::string&& location) {
  auto it = certs.find(record.fingerprint);
  if (it == certs.end()) {
    std::string key = record.fingerprint;
    it = certs.emplace(std::move(key), Merged{std::move(record), {}}).first;
  }
  add_location(it->second, std::move(location));
}

// Keeps the counts and hands them to the caller's callback, one call at a
// time whichever thread moved them.
class ProgressReport {
 public:
  explicit ProgressReport(const ProgressFn& fn) : fn_(fn) {}

  template <typename Move>
  void update(Move&& move) {
    if (!fn_) return;
    std::lock_guard<std::mutex> lock(mu_);
    move(state_);
    fn_(state_);
  }

 private:
  const ProgressFn& fn_;
  std::mutex mu_;
  ScanProgress state_;
};

std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // duration_cast rounds toward zero; before 1970 the result is 0 anyway.
  return s.count() < 0 ? 0 : static_cast<std::int64_t>(s.count());
}

}  // namespace

ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress) {
  return run_scan(request, progress, ScanTuning{});
}

ScanResult run_scan(const ScanRequest& request, const ProgressFn& progress, const ScanTuning& tuning) {
  ScanResult result;
  ProgressReport report(progress);
  std::optional<HostProbes> probes;
  if (request.probe) {
    probes.emplace(request, [&report](std::size_t done, std::size_t total) {
      report.update([&](ScanProgress& p) {
        p.hosts_to_probe = total;
        if (done != 0) ++p.hosts_probed;
      });
    });
  }

  // Sources, and the files of each as the walk finds them: read on the
  // workers as soon as they are in, merged in file order as they come out.
  CertMap certs;
  std::vector<Finding> container_findings;
  std::vector<std::size_t> finding_file;  // the file each container finding came from
  // With check_keys: the files holding certificates or keys, in file order;
  // in blocks, so that growing it never moves what it holds.
  std::deque<KeyFile> key_files;
  std::atomic<std::uint64_t> files_read{0};
  const ReadOptions read_options{.all_formats = request.all_formats, .check_keys = request.check_keys};
  // A scan that checks keys keeps no outcome: what it learns of keys stays out of the cache.
  RescanCache* const cache = request.check_keys ? nullptr : request.cache;
  const auto stopped = [&request] { return request.stop != nullptr && request.stop->load(std::memory_order_relaxed); };
  FileStream stream(
      [&](const std::filesystem::path::string_type& path) {
        if (stopped()) return FileOutcome{};
        const auto read = [&] { return read_container(path, request.pfx_passwords, read_options); };
        FileOutcome o = cache != nullptr ? cache->outcome(path, read) : read();
        if (request.check_keys && (!o.certs.empty() || !o.keys.empty())) {
          KeyFile& f = o.key_file.emplace();
          // Every certificate of a file carries the file's location.
          f.location = o.certs.empty() ? native_path_display_text(path) : o.certs.front().second;
          if (!o.certs.empty()) f.first_fingerprint = o.certs.front().first.fingerprint;
          f.cert_keys.reserve(o.certs.size());
          for (const auto& [record, location] : o.certs) f.cert_keys.push_back(record.key_id);
          f.keys = std::move(o.keys);
          f.readable_by_others = std::move(o.readable_by_others);
        }
        files_read.fetch_add(1, std::memory_order_relaxed);
        return o;
      },
      [&](std::size_t index, FileOutcome&& o) {
        report.update([&](ScanProgress& s) {
          s.files_read = std::max(s.files_read, files_read.load(std::memory_order_relaxed));
          s.files_examined = index + 1;
        });
        for (Finding& f : o.findings) {
          container_findings.push_back(std::move(f));
          finding_file.push_back(index);
        }
        if (o.not_opened) ++result.left_alone.containers;
        if (o.key_file) key_files.push_back(std::move(*o.key_file));
        for (auto& [record, location] : o.certs) merge(certs, std::move(record), std::move(location));
      },
      [&](std::uint64_t found) { report.update([&](ScanProgress& s) { s.files_found = found; }); }, tuning.workers,
      tuning.window);
  std::vector<WalkProblem> unlistable;  // folders met but not listed, in walk order
  WalkExclusion excluded;
  std::string root, path;  // the glob text of the path given, and of an entry below it
  if (!request.exclude.empty()) {
    excluded.excluded = [&](std::string_view relative, bool is_folder) {
      if (stopped()) return true;
      path.assign(root).append("/").append(relative);
      return any_glob_matches(request.exclude, path, is_folder);
    };
  } else if (request.stop != nullptr) {
    // A stopped scan leaves every further entry out.
    excluded.excluded = [&](std::string_view, bool) { return stopped(); };
  }
  WalkLinks links;
  links.follow = request.follow_links;
  for (std::size_t k = 0; k < request.paths.size(); ++k) {
    const std::filesystem::path& p = request.paths[k];
    result.sources.push_back(path_display_text(p));
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);  // follows links
    const bool is_file = !ec && std::filesystem::is_regular_file(st);
    bool left_out = false;
    if (!request.exclude.empty()) {
      root = glob_path_text(p);
      left_out = any_glob_matches(request.exclude, root, !is_file);
      if (left_out) ++(is_file ? excluded.files : excluded.folders);
    }
    if (left_out || stopped()) {
      // neither listed nor entered
    } else if (is_file) {
      stream.add_path(p.native());
    } else {
      walk_native(p, stream, &unlistable, stream.files_in(), &links, &excluded);
    }
    report.update([&](ScanProgress& s) {
      s.files_found = stream.files_in();
      s.walk_done = k + 1 == request.paths.size();
    });
  }
  stream.finish();
  const std::uint64_t files_examined = stream.files_in();

  // A folder that could not be listed is reported where the walk met it,
  // among the findings of the files around it.
  if (!unlistable.empty()) {
    std::vector<Finding> in_walk_order;
    in_walk_order.reserve(container_findings.size() + unlistable.size());
    std::size_t next_problem = 0;
    auto folders_before = [&](std::size_t file_index) {
      for (; next_problem < unlistable.size() && unlistable[next_problem].files_before <= file_index; ++next_problem) {
        WalkProblem& w = unlistable[next_problem];
        Finding& f = in_walk_order.emplace_back(finding_of(FindingKind::unreadable, native_path_display_text(w.folder),
                                                           "cannot list folder: " + w.message));
        f.reason = FindingReason::cannot_list_folder;
      }
    };
    for (std::size_t i = 0; i < container_findings.size(); ++i) {
      folders_before(finding_file[i]);
      in_walk_order.push_back(std::move(container_findings[i]));
    }
    folders_before(SIZE_MAX);
    container_findings = std::move(in_walk_order);
  }
  finding_file = {};
  unlistable = {};

  // Served certificates after the files, before the stores.
  std::optional<std::vector<ProbedHost>> probed;
  if (probes) {
    ProbeHarvest h = probes->finish();
    for (std::string& s : h.sources) result.sources.push_back(std::move(s));
    for (auto& [record, location] : h.certs) merge(certs, std::move(record), std::move(location));
    probed = std::move(h.hosts);
  }

  // Store certificates after all files; not counted, no progress.
  if (request.stores && !stopped()) {
    result.sources.emplace_back(system_stores_name());
    for (StoreCertificate& sc : read_system_stores()) {
      Result<CertRecord> r = summarize_certificate(std::span<const std::uint8_t>(sc.encoded), request.check_keys);
      if (!r.ok()) continue;
      if (sc.system_trust) result.system_trust.insert(sc.location);
      merge(certs, std::move(r).value(), std::move(sc.location));
    }
  }

  // Fingerprint order, then a stable sort by expiry.
  result.certs.reserve(certs.size());
  for (auto& [fp, merged] : certs) result.certs.push_back(std::move(merged.record));
  certs.clear();
  std::stable_sort(result.certs.begin(), result.certs.end(),
                   [](const CertRecord& a, const CertRecord& b) { return a.not_after < b.not_after; });

  result.scanned_at = now_seconds();

  std::vector<Finding> key_findings;
  if (request.check_keys) {
    KeyCheck kc = check_private_keys(result.certs, key_files);
    key_findings = std::move(kc.findings);
    result.key_files = kc.files;
  }
  key_files = {};

  FindingsOutcome fo = compute_findings(result.certs, request.hostnames, result.scanned_at,
                                        std::move(container_findings), probed, std::move(key_findings));
  result.findings = std::move(fo.findings);
  result.counts = fo.counts;
  result.counts.sources_scanned = result.sources.size();
  result.counts.files_looked_at = files_examined;
  result.left_alone.links = links.not_followed;
  result.left_alone.dangling_links = links.dangling;
  result.left_alone.files_excluded = excluded.files;
  result.left_alone.folders_excluded = excluded.folders;
  return result;
}

}  // namespace brimvale
