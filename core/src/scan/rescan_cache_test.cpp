/*
 * Tests of the rescan cache, checking that a scan given a cache always equals the same scan
 * without one. The first test round-trips a file outcome through encode_outcome and
 * decode_outcome. The rest run on POSIX only. A seeded mutation test rescans three option variants
 * of a generated tree while `mutate` changes random files. Smaller tests cover which files are
 * kept and for which requests, and how the cache file on disk behaves when it is unusable, written
 * by two threads at once, or left unchanged.
 */
#include "brimvale/scan/rescan_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brimvale/report/records_json.h"
#include "brimvale/report/report_html.h"
#include "brimvale/report/reports.h"
#include "brimvale/scan/scan.h"
#include "brimvale/version.h"
#include "scan/rescan_cache_format.h"
#include "scan/scan_internal.h"
#include "temp_tree.h"
#include "test_certs.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::CertSpec;
using testing::make_cert;
using testing::read_text;
using testing::TempTree;
using testing::to_pem;

// Every field of a record and a finding is set to a value other than its default, so a field
// dropped by the encoding fails the equality checks below.
TEST(RescanCache, OutcomeKeepsEveryFieldOfItsRecordsAndFindings) {
  FileOutcome o;
  CertRecord r;
  r.fingerprint = std::string(64, 'a');
  r.subject = "CN=a";
  r.issuer = "CN=b";
  r.common_name = "a";
  r.serial = "01";
  r.not_before = -5;
  r.not_after = 1900000000;
  r.sig_alg = "sha256WithRSAEncryption";
  r.key_alg = "RSA";
  r.key_bits = 2048;
  r.is_ca = true;
  r.self_signed = true;
  r.sans = {"a.example", "10.0.0.1"};
  r.locations = {"/x"};
  r.key_locations = std::vector<std::string>{"/k"};
  r.issuer_label = "b";
  r.ipv6_sans = {Ipv6Address{1, 2, 3}};
  r.key_id.fill(0x5a);
  o.certs.emplace_back(r, "/etc/ssl/a.pem");
  r.key_locations.reset();
  // The same record is pushed again after key_locations is reset, so one outcome carries both a
  // present and an absent key_locations.
  o.certs.emplace_back(r, "/etc/ssl/a.pem");
  Finding f = finding_of(FindingKind::unsupported_container, "/etc/ssl/b.jks", "left closed");
  f.fingerprint = "fp";
  f.cause = "why";
  f.reason = FindingReason::unsupported;
  o.findings.push_back(f);
  o.not_opened = true;

  FileOutcome back;
  ASSERT_TRUE(rescan::decode_outcome(rescan::encode_outcome(o), back));
  EXPECT_EQ(back.certs, o.certs);
  EXPECT_EQ(back.findings, o.findings);
  EXPECT_EQ(back.not_opened, o.not_opened);

  // Cut short or with a byte of trailing rubbish, it is no outcome.
  const std::string bytes = rescan::encode_outcome(o);
  // Lengths 0, 1, half and one byte short must each fail, and so must one extra byte after the
  // whole: decoding must consume exactly the encoded bytes.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    EXPECT_FALSE(rescan::decode_outcome(std::string_view(bytes).substr(0, n), back)) << n;
  }
  EXPECT_FALSE(rescan::decode_outcome(bytes + "x", back));
}

#ifndef _WIN32

// Wall-clock nanoseconds, the same scale as FileStamp's times, handed to from_bytes as the scan's
// start.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Far enough ahead that every file of a fixture counts as settled.
std::int64_t settled_ns() { return now_ns() + 3'600'000'000'000; }

// One certificate whose only subject attribute is a common name; callers vary not_after as well as
// the name.
std::string cert_pem(const std::string& cn, std::int64_t not_after = 1900000000) {
  CertSpec s;
  s.subject = {{"2.5.4.3", cn}};
  s.not_after = not_after;
  return to_pem(make_cert(s));
}

// A scan with the cache must equal one without it: its scan.json,
// inventory.csv and report.html byte for byte and every other part of the
// result (the scan times aside).
void expect_same_scan(ScanResult cached, const ScanResult& fresh) {
  // Only the scan time may differ, so it is copied across before the three renderings and the
  // whole result are compared.
  cached.scanned_at = fresh.scanned_at;
  EXPECT_EQ(render_json_dump(cached), render_json_dump(fresh));
  EXPECT_EQ(render_csv_inventory(cached), render_csv_inventory(fresh));
  EXPECT_EQ(render_html_report(cached), render_html_report(fresh));
  EXPECT_TRUE(cached == fresh);
}

// The request is taken by value, so the cache is attached to this copy only.
ScanResult scan_with(ScanRequest request, RescanCache* cache) {
  request.cache = cache;
  return run_scan(request);
}

// A parse problem fails the test, but the image is still returned as parse_image left it.
rescan::Image image_of(const std::string& bytes) {
  rescan::Image im;
  EXPECT_EQ(rescan::parse_image(bytes, true, im), rescan::ImageProblem::none);
  return im;
}

// ---- the mutation test ----------------------------------------------------------

// A small tree of certificate files, unreadable files, containers and others.
void fill(const TempTree& t) {
  // The folder is i % 4 and the kind is i % 6, so the even folders get kinds 0, 2 and 4 and the
  // odd ones 1, 3 and 5. For example, i = 5 writes d1/store-5.jks. Each pair of folder and kind
  // occurs three times.
  for (int i = 0; i < 36; ++i) {
    const std::string dir = "d" + std::to_string(i % 4) + "/";
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
        t.write(dir + "one-" + n + ".pem", cert_pem("host-" + n, 1900000000 + i));
        break;
      case 1:
        t.write(dir + "two-" + n + ".pem", cert_pem("shared") + cert_pem("pair-" + n, 1700000000 + i));
        break;
      case 2: {
        CertSpec s;
        s.subject = {{"2.5.4.3", "der-" + n}};
        t.write(dir + "der-" + n + ".crt", make_cert(s));
        break;
      }
      case 3:
        // PEM armour around text that is not base64.
        t.write(dir + "bad-" + n + ".pem",
                "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
        break;
      case 4:
        t.write(dir + "note-" + n + ".txt", "nothing to see " + n);
        break;
      case 5:
        t.write(dir + "store-" + n + ".jks", std::string("\xfe\xed\xfe\xed\x00\x00\x00\x02", 8) + "rest");
        break;
    }
  }
}

// Sorted because directory order is unspecified; only a fixed order lets the seeded shuffle repeat
// the same choices. Links are skipped, so a link made by `mutate` is never mutated itself.
std::vector<fs::path> regular_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Rewrites a file with other bytes of the same size, its mode as it was.
void rewrite_same_size(const fs::path& p) {
  // Owner read and write are added first because kind 3 may have left the mode at 0. The original
  // mode is put back afterwards.
  const fs::perms mode = fs::status(p).permissions();
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  std::string s = read_text(p);
  // An empty file becomes "x", so that a middle byte exists; only this case changes the size.
  if (s.empty()) s = "x";
  char& c = s[s.size() / 2];
  // The byte alternates between 'A' and 'B', so the content always differs while the length stays
  // the same.
  c = c == 'A' ? 'B' : 'A';
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
  fs::permissions(p, mode);
}

// A change of the given kind to `p` (a random other of `files` may take
// part): each one that a cache trusting too little of a file's state would
// miss.
void mutate(const fs::path& p, int kind, const std::vector<fs::path>& files, std::mt19937& rng, const TempTree& t,
            int round) {
  // `other` is drawn on every call, whatever the kind, so each call consumes one number and the
  // sequence depends on the seed alone. It may be `p` itself.
  const fs::path other = files[rng() % files.size()];
  std::error_code ec;  // `other` may be gone already: then the change does less
  struct stat before;
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  // The caller passes round * 4 + k; over rounds 0 to 5 that gives 0 to 23, so each of the eight
  // kinds comes up three times per variant.
  switch (kind % 8) {
    case 0:
      rewrite_same_size(p);
      break;
    case 1: {
      // The same size and the old modification time: only the change time tells.
      rewrite_same_size(p);
      // The atime and mtime saved in `before` are put back; the change time still moves.
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
      break;
    }
    case 2:
      // `p` now names other's inode and content. If `other` is already gone, the error goes to
      // `ec` and `p` is unchanged.
      if (other != p) fs::rename(other, p, ec);
      break;
    case 3:
      // The mode toggles between 0644 and 0, a change that only the mode shows.
      ASSERT_EQ(::chmod(p.c_str(), (before.st_mode & 0777) == 0644 ? 0 : 0644), 0);
      break;
    case 4:
      fs::remove(p);
      // With follow_links the link leads to another file's content; without it, the link is left
      // alone.
      if (other != p) fs::create_symlink(other, p, ec);
      break;
    case 5:
      fs::remove(p);
      // The file becomes a folder holding a certificate whose common name differs in each round.
      fs::create_directory(p);
      t.write(fs::relative(p, t.root()) / "inner.pem", cert_pem("inner-" + std::to_string(round)));
      break;
    case 6:
      fs::remove(p);
      break;
    case 7:
      // A new file beside `p`; `p` itself is untouched.
      t.write(fs::relative(p.parent_path(), t.root()) / ("new-" + std::to_string(round) + ".pem"),
              cert_pem("new-" + std::to_string(round)));
      break;
  }
}

// Each variant gets its own tree, so the changes made in one variant never reach another.
TEST(RescanCache, ScanOfAMutatedTreeEqualsAScanWithoutTheCache) {
  struct Variant {
    const char* name;
    bool all_formats;
    bool follow_links;
  };
  const Variant variants[] = {{"plain", false, false}, {"all formats", true, false}, {"following links", false, true}};
  std::vector<std::unique_ptr<TempTree>> trees;
  for (std::size_t v = 0; v < std::size(variants); ++v) fill(*trees.emplace_back(std::make_unique<TempTree>()));
  // Files changed within two seconds before a scan are not kept: let the
  // fixture's files settle, so that the first scan keeps them.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  // The seed is random for each run and is reported by the trace, so a failing run names the
  // sequence it used.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (std::size_t v = 0; v < std::size(variants); ++v) {
    SCOPED_TRACE(variants[v].name);
    const TempTree& t = *trees[v];
    ScanRequest request;
    request.paths = {t.root()};
    request.all_formats = variants[v].all_formats;
    request.follow_links = variants[v].follow_links;
    // The cache file beside the tree; rounds take turns at reading and
    // writing it in place, as a scan does, and whole.
    const TempTree data;
    const fs::path file = data / "scan-cache";
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Even rounds open and save the file in place; odd rounds parse its bytes whole and write
      // next_bytes back. Each round reads what the one before it wrote.
      const bool in_place = round % 2 == 0;
      auto cache =
          in_place ? RescanCache::open(file, request) : RescanCache::from_bytes(read_text(file), request, now_ns());
      // An empty reason means the cache was accepted; a missing file in round 0 gives an empty
      // reason too.
      ASSERT_EQ(cache->not_used(), "");
      const ScanResult cached = scan_with(request, cache.get());
      const ScanResult fresh = run_scan(request);
      expect_same_scan(cached, fresh);
      // Files as the last round left them are taken, not read.
      if (round > 0) {
        // At most four files change per round, so some files must be served from the cache.
        EXPECT_GT(cache->files_taken(), 0u);
      }
      if (in_place) {
        ASSERT_TRUE(cache->save(file).ok());
      } else {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << cache->next_bytes();
      }

      std::vector<fs::path> files = regular_files(t.root());
      std::shuffle(files.begin(), files.end(), rng);
      // The mutations of round 5 come after the last scan of the variant.
      for (std::size_t k = 0; k < 4 && k < files.size(); ++k) {
        // An earlier rename in this round may have moved this path away or left something other
        // than a regular file at it.
        if (!fs::is_regular_file(fs::symlink_status(files[k]))) continue;  // renamed away this round
        // Every kind of change in every variant, on random files.
        mutate(files[k], round * 4 + static_cast<int>(k), files, rng, t, round);
      }
    }
  }
}

// ---- what is kept, and for which scans -----------------------------------------

TEST(RescanCache, FileChangedJustBeforeTheScanIsReadAgain) {
  TempTree t;
  t.write("a.pem", cert_pem("a"));
  ScanRequest request;
  request.paths = {t.root()};
  // Started now: the file was written within the last two seconds.
  auto first = RescanCache::from_bytes({}, request, now_ns());
  scan_with(request, first.get());
  EXPECT_EQ(image_of(first->next_bytes()).count, 0u);

  // A start an hour ahead makes the same file settled, so it is kept and then taken by the next
  // cache.
  auto settled = RescanCache::from_bytes({}, request, settled_ns());
  scan_with(request, settled.get());
  const std::string bytes = settled->next_bytes();
  EXPECT_EQ(image_of(bytes).count, 1u);
  auto second = RescanCache::from_bytes(bytes, request, settled_ns());
  expect_same_scan(scan_with(request, second.get()), run_scan(request));
  EXPECT_EQ(second->files_taken(), 1u);
}

TEST(RescanCache, FolderRenamedBetweenScansIsNotTakenForTheOneNowInItsPlace) {
  TempTree t;
  t.write("in/a/x.pem", cert_pem("before"));
  ScanRequest request;
  request.paths = {t / "in"};
  // Both scans on this thread alone.
  const ScanTuning one_thread{.workers = 1};
  auto first = RescanCache::from_bytes({}, request, settled_ns());
  request.cache = first.get();
  run_scan(request, {}, one_thread);
  fs::rename(t / "in" / "a", t / "old");
  t.write("in/a/x.pem", cert_pem("after"));
  auto second = RescanCache::from_bytes(first->next_bytes(), request, settled_ns());
  request.cache = second.get();
  const ScanResult cached = run_scan(request, {}, one_thread);
  request.cache = nullptr;
  expect_same_scan(cached, run_scan(request));
  // The new x.pem has its own stamp, so nothing matches the kept entry.
  EXPECT_EQ(second->files_taken(), 0u);
}

TEST(RescanCache, KeepsNoPasswordAndServesOnlyTheSameReading) {
  TempTree t;
  t.write("a.pem", cert_pem("a"));
  ScanRequest request;
  request.paths = {t.root()};
  request.pfx_passwords = {"correct-horse-battery"};
  auto cache = RescanCache::from_bytes({}, request, settled_ns());
  scan_with(request, cache.get());
  const std::string bytes = cache->next_bytes();
  // The password text must not appear anywhere in the bytes.
  EXPECT_EQ(bytes.find("correct-horse-battery"), std::string::npos);

  // The identical request accepts the cache.
  EXPECT_EQ(RescanCache::from_bytes(bytes, request, settled_ns())->not_used(), "");
  struct Other {
    const char* name;
    void (*change)(ScanRequest&);
  };
  // Each change below alters the reading options or the passwords, and each must turn the cache
  // away while the scan still equals a fresh one.
  const Other others[] = {
      {"another password", [](ScanRequest& r) { r.pfx_passwords = {"correct-horse-battery2"}; }},
      {"no password", [](ScanRequest& r) { r.pfx_passwords.clear(); }},
      {"all formats", [](ScanRequest& r) { r.all_formats = true; }},
      {"following links", [](ScanRequest& r) { r.follow_links = true; }},
  };
  for (const Other& o : others) {
    ScanRequest other = request;
    o.change(other);
    auto c = RescanCache::from_bytes(bytes, other, settled_ns());
    EXPECT_EQ(c->not_used(), "it was written for other reading options or passwords") << o.name;
    expect_same_scan(scan_with(other, c.get()), run_scan(other));
    EXPECT_EQ(c->files_taken(), 0u) << o.name;
  }
}

// run_scan drops the cache when check_keys is set, so next_bytes holds no files.
TEST(RescanCache, ScanCheckingKeysNeitherTakesNorKeeps) {
  TempTree t;
  t.write("a.pem", cert_pem("a"));
  ScanRequest request;
  request.paths = {t.root()};
  request.check_keys = true;
  auto cache = RescanCache::from_bytes({}, request, settled_ns());
  scan_with(request, cache.get());
  EXPECT_EQ(image_of(cache->next_bytes()).count, 0u);
}

// ---- the file on disk ----------------------------------------------------------

TEST(RescanCache, UnusableCacheFilesAreLeftAloneAndReplaced) {
  TempTree t;
  t.write("in/a.pem", cert_pem("a"));
  t.write("in/b.crt", make_cert(CertSpec{}));
  ScanRequest request;
  request.paths = {t / "in"};
  auto maker = RescanCache::from_bytes({}, request, settled_ns());
  scan_with(request, maker.get());
  const std::string good = maker->next_bytes();
  // Both input files were settled, so both are kept.
  ASSERT_EQ(image_of(good).count, 2u);
  ScanRequest other_options = request;
  other_options.all_formats = true;
  // This maker never scans: its bytes are just the file written for all_formats, holding no files.
  auto other_maker = RescanCache::from_bytes({}, other_options, settled_ns());
  const std::string other = other_maker->next_bytes();
  const ScanResult fresh = run_scan(request);

  std::string flipped = good;
  // One bit is flipped in the middle, which must be reported as damage.
  flipped[flipped.size() / 2] ^= 0x20;
  // A well-formed file with no entries whose header names version 0.0.1.
  std::string other_version = rescan::header("0.0.1", {}, {}, 0);
  rescan::finish(other_version, {});
  std::string other_format = good;
  // The byte right after the magic is changed, which the cache reports as another version.
  other_format[rescan::kMagic.size()] ^= 0x7f;

  // The target of the link case; the last check confirms that saving replaced the link and left
  // this file as it was.
  const fs::path elsewhere = t.write("elsewhere", good);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string why;
  };
  const auto bytes = [](std::string b) { return [b](const fs::path& p) { std::ofstream(p, std::ios::binary) << b; }; };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, ""},
      {"empty", bytes(""), "it is damaged"},
      {"truncated", bytes(good.substr(0, good.size() / 2)), "it is damaged"},
      {"one byte short", bytes(good.substr(0, good.size() - 1)), "it is damaged"},
      {"corrupt", bytes(flipped), "it is damaged"},
      {"not a cache", bytes("scan-cache\n"), "it is not a scan cache"},
      {"another format", bytes(other_format), "it was written by another version"},
      {"another version", bytes(other_version), "it was written by version 0.0.1"},
      {"other options", bytes(other), "it was written for other reading options or passwords"},
      {"huge",
       [](const fs::path& p) {
         std::ofstream(p) << "x";
         // One byte over kMaxCacheBytes; the expected message, which gives the limit shifted right
         // by 20, reads 1024 MiB.
         fs::resize_file(p, kMaxCacheBytes + 1);
       },
       "it is larger than 1024 MiB"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "it is not a regular file"},
      {"link to elsewhere", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }, "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = t / (std::string("cache-") + c.name);
    c.make(file);
    auto cache = RescanCache::open(file, request);
    // Reasons are compared by prefix, and an empty reason is expected exactly when `why` is empty.
    EXPECT_EQ(cache->not_used().substr(0, c.why.size()), c.why);
    EXPECT_EQ(cache->not_used().empty(), c.why.empty());
    expect_same_scan(scan_with(request, cache.get()), fresh);
    EXPECT_EQ(cache->files_taken(), 0u);
    if (c.name == std::string("folder")) continue;  // a folder is not replaced by a file
    ASSERT_TRUE(cache->save(file).ok());
    // After the save, a regular file stands where the link or bad file was.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(RescanCache::open(file, request)->not_used(), "");
  }
  EXPECT_EQ(read_text(elsewhere), good);
}

TEST(RescanCache, TwoScansAtOnceLeaveOneWholeCache) {
  TempTree t;
  for (int i = 0; i < 40; ++i) t.write("in/" + std::to_string(i) + ".pem", cert_pem("c" + std::to_string(i)));
  ScanRequest request;
  request.paths = {t / "in"};
  const fs::path file = t / "data" / "scan-cache";
  // Each of the two threads runs four scans and saves after each, alternating a cache built from
  // no bytes with one opened from the shared file.
  const auto scans = [&] {
    for (int k = 0; k < 4; ++k) {
      // Written whole after the scan, or as the scan goes.
      auto cache = k % 2 == 0 ? RescanCache::from_bytes({}, request, settled_ns()) : RescanCache::open(file, request);
      scan_with(request, cache.get());
      EXPECT_TRUE(cache->save(file).ok());
    }
  };
  std::thread a(scans), b(scans);
  a.join();
  b.join();
  auto cache = RescanCache::open(file, request);
  EXPECT_EQ(cache->not_used(), "");
  expect_same_scan(scan_with(request, cache.get()), run_scan(request));
  // All 40 files are taken, so the file left by the racing saves is whole.
  EXPECT_EQ(cache->files_taken(), 40u);
  ASSERT_TRUE(cache->save(file).ok());
  // Nothing but the cache is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "data"), fs::directory_iterator()), 1);
}

TEST(RescanCache, UnchangedTreeLeavesTheFileAsItWas) {
  TempTree t;
  t.write("in/a.pem", cert_pem("a"));
  ScanRequest request;
  request.paths = {t / "in"};
  const fs::path file = t / "scan-cache";
  auto first = RescanCache::from_bytes({}, request, settled_ns());
  scan_with(request, first.get());
  ASSERT_TRUE(first->save(file).ok());
  const std::string written = read_text(file);
  auto second = RescanCache::open(file, request);
  scan_with(request, second.get());
  EXPECT_EQ(second->files_taken(), 1u);
  ASSERT_TRUE(second->save(file).ok());
  // When nothing changed, the bytes saved again are identical to the first ones.
  EXPECT_EQ(read_text(file), written);
  // A file gone from the tree leaves the cache too.
  fs::remove(t / "in" / "a.pem");
  auto third = RescanCache::open(file, request);
  scan_with(request, third.get());
  ASSERT_TRUE(third->save(file).ok());
  // The entry of the removed file is gone from the saved cache.
  EXPECT_EQ(image_of(read_text(file)).count, 0u);
}

#endif

}  // namespace
}  // namespace brimvale
