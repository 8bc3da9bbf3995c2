#include "brimvale/scan/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brimvale/base/json_writer.h"
#include "brimvale/base/text.h"
#include "brimvale/read/summary.h"
#include "brimvale/report/records_json.h"
#include "brimvale/walk/walk.h"
#include "scan/scan_internal.h"
#include "temp_tree.h"
#include "test_certs.h"

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

#include "child_process.h"
#include "nss_database_builder.h"
#include "scoped_env.h"
#include "test_keys.h"
#endif

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::CertSpec;
using testing::make_cert;
using testing::TempTree;
using testing::to_pem;

std::vector<std::uint8_t> cert_named(const std::string& cn, std::int64_t not_after = 1900000000) {
  CertSpec s;
  s.subject = {{"2.5.4.3", cn}};
  s.not_after = not_after;
  return make_cert(s);
}

std::string fingerprint_of(const std::vector<std::uint8_t>& der) {
  auto r = summarize_certificate(der);
  return r.ok() ? r->fingerprint : "";
}

const CertRecord* find_cert(const ScanResult& r, const std::string& fp) {
  for (const auto& c : r.certs)
    if (c.fingerprint == fp) return &c;
  return nullptr;
}

std::string shown(const fs::path& p) { return path_display_text(p); }

ScanRequest folders(std::vector<fs::path> paths) {
  ScanRequest req;
  req.paths = std::move(paths);
  return req;
}

TEST(Scan, EmptyFolderReportsOnlyItsWalk) {
  TempTree t;
  std::vector<ScanProgress> calls;
  ScanResult r = run_scan(folders({t.root()}), [&](const ScanProgress& p) { calls.push_back(p); });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].walk_done);
  EXPECT_EQ(calls[0].files_found + calls[0].files_read + calls[0].files_examined, 0u);
  EXPECT_EQ(r.sources, std::vector<std::string>{shown(t.root())});
  EXPECT_TRUE(r.certs.empty());
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.counts.files_looked_at, 0u);
  EXPECT_EQ(r.counts.sources_scanned, 1u);
  EXPECT_GT(r.scanned_at, 0);
}

TEST(Scan, ProgressComesWhileFilesAreReadOncePerFileMerged) {
  TempTree t;
  const auto der = cert_named("many.example");
  for (int i = 0; i < 450; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (i % 3 == 0) {
      t.write("sub" + std::to_string(i % 5) + "/" + name + ".pem", to_pem(der));
    } else {
      t.write("sub" + std::to_string(i % 5) + "/" + name + ".txt", "just text " + name);
    }
  }
  // The default pool, and a small window that keeps the merge close behind
  // the reading.
  for (const ScanTuning tuning : {ScanTuning{}, ScanTuning{2, 16}}) {
    SCOPED_TRACE(::testing::Message() << "workers " << tuning.workers << ", window " << tuning.window);
    // Calls come from the worker threads too, but never two at once.
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<ScanProgress> calls;
    ScanResult r = run_scan(
        folders({t.root()}),
        [&](const ScanProgress& p) {
          if (inside.fetch_add(1) != 0) overlapped = true;
          calls.push_back(p);
          inside.fetch_sub(1);
        },
        tuning);
    EXPECT_FALSE(overlapped);
    ASSERT_FALSE(calls.empty());
    // No count goes down; every file merged is one call, in file order.
    std::vector<std::uint64_t> examined;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i > 0) {
        EXPECT_GE(calls[i].files_found, calls[i - 1].files_found);
        EXPECT_GE(calls[i].files_read, calls[i - 1].files_read);
        EXPECT_GE(calls[i].walk_done, calls[i - 1].walk_done);
      }
      if (i == 0 || calls[i].files_examined != calls[i - 1].files_examined) examined.push_back(calls[i].files_examined);
      EXPECT_LE(calls[i].files_examined, calls[i].files_read);
      EXPECT_LE(calls[i].files_read, calls[i].files_found);
    }
    if (examined.front() == 0) examined.erase(examined.begin());
    ASSERT_EQ(examined.size(), 450u);
    for (std::size_t i = 0; i < examined.size(); ++i) ASSERT_EQ(examined[i], i + 1);
    // The walk's count is told before the walk ends.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const ScanProgress& p) { return !p.walk_done && p.files_found > 0; }));
    EXPECT_TRUE(calls.back().walk_done);
    EXPECT_EQ(calls.back().files_found, 450u);
    EXPECT_EQ(calls.back().files_read, 450u);
    EXPECT_EQ(calls.back().files_examined, 450u);
    if (tuning.window != 0) {
      // Merged while the rest is still being read: the first file merged
      // comes at most two windows ahead of the reading.
      const auto first =
          std::find_if(calls.begin(), calls.end(), [](const ScanProgress& p) { return p.files_examined == 1; });
      ASSERT_NE(first, calls.end());
      EXPECT_LE(first->files_read, 2 * tuning.window);
    }
    EXPECT_EQ(r.counts.files_looked_at, 450u);
    ASSERT_EQ(r.certs.size(), 1u);
    EXPECT_EQ(r.certs[0].locations.size(), 150u);
  }
}

TEST(Scan, CopiesMergeIntoOneRecordWithEachLocationOnce) {
  TempTree t;
  const auto der = cert_named("dup.example");
  const auto other = cert_named("other.example");
  const fs::path bundle = t.write("one/bundle.pem", to_pem(der) + to_pem(other) + to_pem(der));
  const fs::path single = t.write("two/copy.crt", to_pem(der));

  ScanResult r = run_scan(folders({t / "one", t / "two"}), nullptr);
  EXPECT_EQ(r.counts.files_looked_at, 2u);
  ASSERT_EQ(r.certs.size(), 2u);
  const CertRecord* c = find_cert(r, fingerprint_of(der));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->locations, (std::vector<std::string>{shown(bundle), shown(single)}));
  EXPECT_EQ(c->common_name, "dup.example");
}

TEST(Scan, ManyCopiesKeepFirstSeenOrderEachOnce) {
  TempTree t;
  const auto der = cert_named("everywhere.example");
  for (int i = 0; i < 40; ++i) t.write("f" + std::to_string(i) + ".pem", to_pem(der) + to_pem(der));
  // Relative paths: location texts short enough to live inside the string
  // object itself, so they move whenever the location list grows.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(t.root());
  std::vector<fs::path::string_type> walked;
  walk_native(".", walked);
  ScanResult r = run_scan(folders({".", "."}), nullptr);
  fs::current_path(old_cwd);

  std::vector<std::string> want;
  for (const auto& f : walked) want.push_back(shown(f));
  EXPECT_EQ(r.counts.files_looked_at, 80u);
  ASSERT_EQ(r.certs.size(), 1u);
  EXPECT_EQ(r.certs[0].locations, want);
}

TEST(Scan, FolderGivenTwiceCountsTwiceButListsLocationsOnce) {
  TempTree t;
  const auto der = cert_named("twice.example");
  const fs::path f = t.write("c.pem", to_pem(der));
  t.write("notes.txt", "nothing");
  ScanResult r = run_scan(folders({t.root(), t.root()}), nullptr);
  EXPECT_EQ(r.sources.size(), 2u);
  EXPECT_EQ(r.counts.sources_scanned, 2u);
  EXPECT_EQ(r.counts.files_looked_at, 4u);
  ASSERT_EQ(r.certs.size(), 1u);
  EXPECT_EQ(r.certs[0].locations, std::vector<std::string>{shown(f)});
}

TEST(Scan, SingleFileAndMissingPathAsSources) {
  TempTree t;
  const fs::path f = t.write("only.pem", to_pem(cert_named("single.example")));
  const fs::path missing = t / "gone";
  ScanResult r = run_scan(folders({f, missing}), nullptr);
  EXPECT_EQ(r.sources, (std::vector<std::string>{shown(f), shown(missing)}));
  EXPECT_EQ(r.counts.files_looked_at, 1u);
  ASSERT_EQ(r.certs.size(), 1u);
  EXPECT_EQ(r.certs[0].locations, std::vector<std::string>{shown(f)});
}

TEST(Scan, SortedByExpiryThenFingerprint) {
  TempTree t;
  const auto late = cert_named("late.example", 2000000000);
  const auto same1 = cert_named("same-a.example", 1950000000);
  const auto same2 = cert_named("same-b.example", 1950000000);
  const auto early = cert_named("early.example", 1800000000);
  // Written in an order that is neither expiry nor fingerprint order.
  t.write("x.pem", to_pem(late) + to_pem(same2) + to_pem(early) + to_pem(same1));
  ScanResult r = run_scan(folders({t.root()}), nullptr);
  ASSERT_EQ(r.certs.size(), 4u);
  EXPECT_EQ(r.certs[0].common_name, "early.example");
  EXPECT_EQ(r.certs[3].common_name, "late.example");
  EXPECT_EQ(r.certs[1].not_after, r.certs[2].not_after);
  EXPECT_LT(r.certs[1].fingerprint, r.certs[2].fingerprint);
}

TEST(Scan, ContainerFindingsFollowRuleFindingsAndCountsAddUp) {
  TempTree t;
  t.write("a/expired.pem", to_pem(cert_named("old.example", 1000000000)));
  t.write("b/broken.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  ScanResult r = run_scan(folders({t / "a", t / "b"}), nullptr);
  ASSERT_FALSE(r.findings.empty());
  EXPECT_EQ(r.findings.front().kind, FindingKind::expired);
  EXPECT_EQ(r.counts.expired, 1u);
  EXPECT_EQ(r.counts.findings_high + r.counts.findings_medium + r.counts.findings_info, r.findings.size());
  EXPECT_EQ(r.counts.certs, r.certs.size());
}

std::string json_without_time(ScanResult r) {
  r.scanned_at = 0;
  JsonWriter w(/*pretty=*/false);
  write_json(w, r, /*sorted_keys=*/true);
  return w.take();
}

// Files of very different sizes, so that many readers finish them out of
// order; copies of certificates across files and bundles; findings of files
// in between, and (where the scan cannot list a folder) of folders.
void write_mixed_tree(const TempTree& t) {
  std::vector<std::vector<std::uint8_t>> certs;
  for (int i = 0; i < 12; ++i) certs.push_back(cert_named("c" + std::to_string(i) + ".example", 1800000000 + i % 4));
  const std::string big(300000, 'x');
  for (int i = 0; i < 240; ++i) {
    const std::string dir = "d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/";
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
        t.write(dir + "bundle" + n + ".pem", to_pem(certs[i / 6 % 12]) + "text\n" + to_pem(certs[(i / 6 + 5) % 12]));
        break;
      case 1:
        t.write(dir + "big" + n + ".txt", big + to_pem(certs[(i / 6 + 3) % 12]));
        break;
      case 2:
        t.write(dir + "broken" + n + ".crt", "not a certificate " + n);
        break;
      case 3:
        t.write(dir + "single" + n + ".der", certs[(i / 6 + 7) % 12]);
        break;
      case 4:
        t.write(dir + "store" + n + ".jks", "keystore");
        break;
      default:
        t.write(dir + "plain" + n + ".txt", "nothing here " + n);
        break;
    }
  }
}

TEST(Scan, StreamedMergeGivesTheSequentialResult) {
  TempTree t;
  write_mixed_tree(t);
  const fs::path single = t.write("single.pem", to_pem(cert_named("c3.example", 1800000003)));
  const ScanRequest req = folders({t / "d1", single, t.root(), t / "d1/e2", t / "gone"});
  const ScanResult sequential = run_scan(req, nullptr, ScanTuning{1, 1});
  std::vector<fs::path::string_type> files;
  for (const fs::path& p : {t / "d1", t.root(), t / "d1/e2"}) walk_native(p, files);
  ASSERT_EQ(sequential.counts.files_looked_at, files.size() + 1);
  ASSERT_GT(sequential.certs.size(), 10u);
  const std::string want = json_without_time(sequential);
  for (const ScanTuning tuning :
       {ScanTuning{8, 1}, ScanTuning{8, 2}, ScanTuning{16, 5}, ScanTuning{3, 64}, ScanTuning{}}) {
    EXPECT_EQ(json_without_time(run_scan(req, nullptr, tuning)), want)
        << "workers " << tuning.workers << ", window " << tuning.window;
  }
}

#ifndef _WIN32

using testing::ScopedEnv;

// Stopped before it starts, a scan reads nothing; stopped once its first
// path is walked, it enters no further path or folder and reads no file after
// that (beyond those already being read), and leaves the stores alone.
TEST(Scan, StopEndsTheScanEarly) {
  TempTree t;
  const auto der = cert_named("stop.example");
  for (int i = 0; i < 40; ++i) {
    for (int k = 0; k < 20; ++k)
      t.write("files/d" + std::to_string(i) + "/f" + std::to_string(k) + ".pem", to_pem(der));
  }
  t.write("stores/etc/ssl/certs/ca-certificates.crt", to_pem(cert_named("store.example")));
  ScopedEnv stores("BRIMVALE_STORE_ROOT", (t / "stores").string());
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "stopped before the start" : "stopped once the first path is walked");
    std::atomic<bool> stop{at_start};
    ScanRequest req = folders({t / "files" / "d0", t / "files"});
    req.stores = true;
    req.stop = &stop;
    std::uint64_t found = 0;
    ScanResult r = run_scan(req, [&](const ScanProgress& p) {
      found = std::max(found, p.files_found);
      if (p.files_found > 0) stop = true;
    });
    EXPECT_EQ(found, at_start ? 0u : 20u);
    EXPECT_EQ(find_cert(r, fingerprint_of(cert_named("store.example"))), nullptr);
    const CertRecord* one = find_cert(r, fingerprint_of(der));
    EXPECT_LE(one == nullptr ? 0u : one->locations.size(), at_start ? 0u : 20u);
  }
  // Never set, the flag changes nothing.
  std::atomic<bool> never{false};
  ScanRequest req = folders({t / "files"});
  req.stop = &never;
  ScanResult r = run_scan(req);
  ASSERT_NE(find_cert(r, fingerprint_of(der)), nullptr);
  EXPECT_EQ(find_cert(r, fingerprint_of(der))->locations.size(), 800u);
}

// The stores come after the files: the trust bundle, the locally added
// authorities, the user's browser databases, each under its path; only the
// first two are the system's trust. A store entry that is no certificate
// leaves no trace.
TEST(Scan, StoreCertificatesMergeAfterFilesInStoreOrder) {
  TempTree t;
  const auto shared = cert_named("shared.example");
  const auto mine = cert_named("mine.example");
  const fs::path file = t.write("files/shared.pem", to_pem(shared));
  const fs::path bundle = t.write("stores/etc/ssl/certs/ca-certificates.crt", to_pem(shared));
  const fs::path local_ca = t.write("stores/usr/local/share/ca-certificates/a.crt", to_pem(shared));
  t.write("stores/usr/local/share/ca-certificates/junk.der", "not a certificate");
  const fs::path user_db = t / "stores/home/.pki/nssdb/cert9.db";
  ASSERT_EQ(testing::write_nss_database(user_db, {{.value = mine, .label = "mine"}}), "");
  const fs::path profile_db = t / "stores/home/.mozilla/firefox/abcd.default/cert9.db";
  ASSERT_EQ(testing::write_nss_database(profile_db, {{.value = shared}, {.value = mine}}), "");
  ScopedEnv env("BRIMVALE_STORE_ROOT", (t / "stores").string());

  ScanRequest req = folders({t / "files"});
  req.stores = true;
  ScanProgress last;
  ScanResult r = run_scan(req, [&](const ScanProgress& p) { last = p; });
  EXPECT_EQ(last.files_examined, 1u);  // the stores are not counted as files
  EXPECT_EQ(r.sources, (std::vector<std::string>{shown(t / "files"), "system certificate stores"}));
  EXPECT_EQ(r.counts.files_looked_at, 1u);
  ASSERT_EQ(r.certs.size(), 2u);
  const CertRecord* s = find_cert(r, fingerprint_of(shared));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->locations, (std::vector<std::string>{shown(file), shown(bundle), shown(local_ca), shown(profile_db)}));
  const CertRecord* m = find_cert(r, fingerprint_of(mine));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->locations, (std::vector<std::string>{shown(user_db), shown(profile_db)}));
  EXPECT_EQ(r.system_trust, (std::set<std::string, std::less<>>{shown(bundle), shown(local_ca)}));
  for (const auto& f : r.findings) EXPECT_EQ(f.subject.find("junk"), std::string::npos);
}

TEST(Scan, StoresOnlyRequest) {
  TempTree t;
  const fs::path local_ca = t.write("usr/local/share/ca-certificates/x.pem", to_pem(cert_named("ca.example")));
  ScopedEnv env("BRIMVALE_STORE_ROOT", t.root().string());
  ScanRequest req;
  req.stores = true;
  ScanResult r = run_scan(req, nullptr);
  EXPECT_EQ(r.sources, std::vector<std::string>{"system certificate stores"});
  EXPECT_EQ(r.counts.sources_scanned, 1u);
  EXPECT_EQ(r.counts.files_looked_at, 0u);
  ASSERT_EQ(r.certs.size(), 1u);
  EXPECT_EQ(r.certs[0].locations, std::vector<std::string>{shown(local_ca)});
}

TEST(Scan, LinkedRootIsWalkedInnerLinksAreNotCounted) {
  TempTree t;
  const auto der = cert_named("linked.example");
  t.write("real/c.pem", to_pem(der));
  t.write("outside/d.pem", to_pem(cert_named("outside.example")));
  fs::create_symlink(t / "outside", t / "real/inner-dir");
  fs::create_symlink(t / "outside/d.pem", t / "real/inner-file.pem");
  fs::create_symlink(t / "real", t / "real/cycle");
  fs::create_symlink(t / "real", t / "root-link");
  ScanResult r = run_scan(folders({t / "root-link"}), nullptr);
  EXPECT_EQ(r.counts.files_looked_at, 1u);
  ASSERT_EQ(r.certs.size(), 1u);
  EXPECT_EQ(r.certs[0].locations, std::vector<std::string>{shown(t / "root-link" / "c.pem")});
}

TEST(Scan, FolderThatCannotBeListedIsAFindingWhereTheWalkMetIt) {
  TempTree t;
  const fs::path bad1 = t.write("a/bad1.crt", "not a certificate");
  t.write("locked/x.pem", to_pem(cert_named("hidden.example")));
  t.write("c/inner/y.pem", to_pem(cert_named("hidden.example")));
  const fs::path bad2 = t.write("b/bad2.crt", "not a certificate either");
  fs::permissions(t / "locked", fs::perms::none);
  fs::permissions(t / "c/inner", fs::perms::none);
  const std::string not_parsed = "has a certificate extension but did not parse: ";
  const std::string denied = "cannot list folder: Permission denied (os error 13)";

  const int status = testing::as_unprivileged_user([&] {
    ScanResult r = run_scan(folders({t / "a", t / "locked", t / "c", t / "b"}), nullptr);
    const std::vector<std::pair<std::string, std::string>> want = {
        {shown(bad1), not_parsed},
        {shown(t / "locked"), denied},
        {shown(t / "c/inner"), denied},
        {shown(bad2), not_parsed},
    };
    bool same = r.findings.size() == want.size() && r.certs.empty() && r.counts.findings_info == want.size();
    for (std::size_t i = 0; same && i < want.size(); ++i) {
      const Finding& f = r.findings[i];
      same = f.severity == Severity::info && f.kind == FindingKind::unreadable && f.subject == want[i].first &&
             f.detail.rfind(want[i].second, 0) == 0 && !f.fingerprint.has_value() &&
             f.reason == (want[i].second == denied ? FindingReason::cannot_list_folder : FindingReason::did_not_parse);
    }
    if (!same) {
      for (const Finding& f : r.findings) std::fprintf(stderr, "%s | %s\n", f.subject.c_str(), f.detail.c_str());
    }
    return same ? 0 : 1;
  });
  fs::permissions(t / "locked", fs::perms::owner_all);
  fs::permissions(t / "c/inner", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
}

TEST(Scan, StreamedMergeGivesTheSequentialResultWithFoldersThatCannotBeListed) {
  TempTree t;
  write_mixed_tree(t);
  fs::permissions(t / "d2/e1", fs::perms::none);
  fs::permissions(t / "d5", fs::perms::none);
  const int status = testing::as_unprivileged_user([&] {
    const ScanRequest req = folders({t.root(), t / "d5", t / "d3"});
    const ScanResult sequential = run_scan(req, nullptr, ScanTuning{1, 1});
    std::size_t unlisted = 0;
    for (const Finding& f : sequential.findings) unlisted += f.detail.rfind("cannot list folder: ", 0) == 0;
    if (unlisted != 3) return 2;
    const std::string want = json_without_time(sequential);
    for (const ScanTuning tuning : {ScanTuning{8, 1}, ScanTuning{8, 3}, ScanTuning{}}) {
      if (json_without_time(run_scan(req, nullptr, tuning)) != want) return 1;
    }
    return 0;
  });
  fs::permissions(t / "d2/e1", fs::perms::owner_all);
  fs::permissions(t / "d5", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
}

TEST(Scan, NonUtf8FileNameIsReadAndShownWithReplacementCharacter) {
  TempTree t;
  t.write(fs::path(std::string("caf\xe9.pem")), to_pem(cert_named("latin1.example")));
  ScanResult r = run_scan(folders({t.root()}), nullptr);
  ASSERT_EQ(r.certs.size(), 1u);
  ASSERT_EQ(r.certs[0].locations.size(), 1u);
  const std::string& loc = r.certs[0].locations[0];
  EXPECT_NE(loc.find("caf\xEF\xBF\xBD.pem"), std::string::npos) << loc;
}

// A certbot-style tree: live/site/cert.pem is a relative link to the
// newest archive/site/certN.pem.
struct CertbotTree {
  TempTree t;
  std::vector<std::uint8_t> old_cert = cert_named("site.example", 1500000000);  // expired
  std::vector<std::uint8_t> new_cert = cert_named("site.example", 1900000000);
  CertbotTree() {
    t.write("etc/archive/site/cert1.pem", to_pem(old_cert));
    t.write("etc/archive/site/cert2.pem", to_pem(new_cert));
    t.mkdir("etc/live/site");
    fs::create_symlink("../../archive/site/cert2.pem", t / "etc/live/site/cert.pem");
    t.write("etc/live/README", "not a certificate");
  }
};

TEST(ScanFollowLinks, CertbotLiveFolderFindsTheCertificateInUseAtItsLivePath) {
  CertbotTree c;
  const fs::path live = c.t / "etc/live";
  ScanRequest req = folders({live});

  const ScanResult off = run_scan(req, nullptr);
  EXPECT_TRUE(off.certs.empty());
  EXPECT_EQ(off.left_alone.links, 1u);

  req.follow_links = true;
  const ScanResult on = run_scan(req, nullptr);
  ASSERT_EQ(on.certs.size(), 1u);
  EXPECT_EQ(on.certs[0].fingerprint, fingerprint_of(c.new_cert));
  EXPECT_EQ(on.certs[0].locations, std::vector<std::string>{shown(live / "site/cert.pem")});
  EXPECT_EQ(on.counts.files_looked_at, 2u);
  EXPECT_EQ(on.left_alone, LeftAlone{});

  // From the top, the certificate in use is one record with both places.
  req.paths = {c.t / "etc"};
  const ScanResult top = run_scan(req, nullptr);
  ASSERT_EQ(top.certs.size(), 2u);
  const CertRecord* in_use = find_cert(top, fingerprint_of(c.new_cert));
  ASSERT_NE(in_use, nullptr);
  std::vector<std::string> places = in_use->locations;
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, (std::vector<std::string>{shown(c.t / "etc/archive/site/cert2.pem"),
                                              shown(c.t / "etc/live/site/cert.pem")}));
}

TEST(ScanFollowLinks, LoopsAndSpecialFilesCostNothing) {
  TempTree t;
  t.write("top/a/c.pem", to_pem(cert_named("loop.example")));
  fs::create_symlink(t / "top", t / "top/a/up");  // a loop back to the root
  fs::create_symlink("../a", t / "top/a/self");   // and to its own folder
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_symlink(t / "fifo", t / "top/fifo.pem");  // opening it would block forever
  ScanRequest req = folders({t / "top"});
  req.follow_links = true;
  const ScanResult r = run_scan(req, nullptr);
  EXPECT_EQ(r.counts.files_looked_at, 1u);
  ASSERT_EQ(r.certs.size(), 1u);
  EXPECT_EQ(r.certs[0].locations, std::vector<std::string>{shown(t / "top/a/c.pem")});
  EXPECT_TRUE(r.findings.empty());
}

TEST(ScanAllFormats, KeystoresAndBundlesAreCountedWhenLeftAlone) {
  TempTree t;
  const std::string data = BRIMVALE_TESTDATA;
  t.write("d/cacerts", testing::read_text(data + "/keystore/store.jks"));
  t.write("d/chain.p7b", testing::read_text(data + "/pkcs7/chain.p7b"));
  t.write("d/plain.pem", to_pem(cert_named("plain.example")));
  ScanRequest req = folders({t / "d"});
  const ScanResult off = run_scan(req, nullptr);
  EXPECT_EQ(off.certs.size(), 1u);
  EXPECT_EQ(off.left_alone, (LeftAlone{0, 2}));
  req.all_formats = true;
  const ScanResult on = run_scan(req, nullptr);
  EXPECT_EQ(on.certs.size(), 4u);  // ca, leaf and other of the keystore (the chain repeats two), plain
  EXPECT_EQ(on.left_alone, LeftAlone{});
  for (const Finding& f : on.findings) EXPECT_NE(f.kind, FindingKind::unsupported_container) << f.detail;
}

// The system's trust folder is almost all links: followed, they lead to
// exactly the certificates of its bundle.
TEST(ScanFollowLinks, SystemTrustFolderMatchesItsBundle) {
  const fs::path certs = "/etc/ssl/certs";
  const fs::path bundle = certs / "ca-certificates.crt";
  if (!fs::exists(bundle)) GTEST_SKIP() << "no " << bundle;
  ScanRequest req = folders({certs});
  req.follow_links = true;
  const ScanResult all = run_scan(req, nullptr);
  const ScanResult from_bundle = run_scan(folders({bundle}), nullptr);
  ASSERT_FALSE(from_bundle.certs.empty());
  std::vector<std::string> a, b;
  for (const CertRecord& c : all.certs) {
    // Found somewhere else than in the bundle itself.
    if (c.locations != std::vector<std::string>{shown(bundle)}) a.push_back(c.fingerprint);
  }
  for (const CertRecord& c : from_bundle.certs) b.push_back(c.fingerprint);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(all.left_alone.links, 0u);
}

#endif  // _WIN32

#ifndef _WIN32
// A tree as a server keeps it: a certbot folder whose key belongs to an older
// certificate and is readable by all, a kubernetes pair that matches, a key
// of no certificate, an encrypted key. The scan runs as a user who is
// neither the files' owner nor in their group, as the check is about them.
TEST(ScanKeys, PairsPermissionsAndOrphansOnAFullScan) {
  using testing::KeyFormat;
  using testing::KeyType;
  TempTree t;
  const testing::Pkey old_key = testing::make_key(KeyType::ec_p256);
  const testing::Pkey new_key = testing::make_key(KeyType::ec_p256);
  const testing::Pkey web_key = testing::make_key(KeyType::rsa);
  const testing::Pkey orphan = testing::make_key(KeyType::ed25519);
  const std::vector<std::uint8_t> renewed = testing::cert_for(new_key.get(), "shop.example");
  const std::vector<std::uint8_t> web = testing::cert_for(web_key.get(), "web.example");
  t.write("le/cert.pem", to_pem(renewed));
  t.write("le/fullchain.pem", to_pem(renewed) + to_pem(cert_named("ca.example")));
  const fs::path privkey = t.write("le/privkey.pem", testing::key_file(old_key.get(), KeyFormat::pkcs8_pem));
  t.write("k8s/tls.crt", to_pem(web));
  const fs::path tls_key = t.write("k8s/tls.key", testing::key_file(web_key.get(), KeyFormat::traditional_pem));
  const fs::path lone = t.write("keys/lone.key", testing::key_file(orphan.get(), KeyFormat::pkcs8_der));
  const fs::path locked = t.write("keys/locked.pem", testing::key_file(web_key.get(), KeyFormat::encrypted_pkcs8));
  using fs::perms;
  for (const fs::path& p : {privkey, lone, locked}) {
    fs::permissions(p, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  }
  fs::permissions(tls_key, perms::owner_read | perms::owner_write);
  // Its owner scans it: the unprivileged user when the tests run as root.
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(tls_key.c_str(), 65534, 65534), 0);
  }

  const int status = testing::as_unprivileged_user([&] {
    ScanRequest req = folders({t.root()});
    req.check_keys = true;
    const ScanResult r = run_scan(req, nullptr);
    std::vector<std::string> got;
    for (const Finding& f : r.findings) {
      if (!finding_kind_name(f.kind).starts_with("key-")) continue;  // the certificates' own findings
      got.push_back(std::string(finding_kind_name(f.kind)) + " " + f.subject + ": " + f.detail);
    }
    std::vector<std::string> want = {
        "key-mismatch shop.example: private key " + shown(privkey) + " does not belong to this certificate",
        "key-readable-by-others " + shown(privkey) + ": private key readable by every user (mode 0644)",
        "key-readable-by-others " + shown(lone) + ": private key readable by every user (mode 0644)",
        "key-without-certificate " + shown(privkey) + ": private key matches no certificate of the scan",
        "key-without-certificate " + shown(lone) + ": private key matches no certificate of the scan",
    };
    std::sort(got.begin(), got.end());  // the walk's order is not the point here
    std::sort(want.begin(), want.end());
    const CertRecord* w = find_cert(r, fingerprint_of(web));
    const KeyFiles files{.matched = 1, .unmatched = 2, .encrypted = 1, .readable_by_others = 2, .encrypted_keys = 1};
    const bool same = got == want && w != nullptr && w->key_locations == std::vector<std::string>{shown(tls_key)} &&
                      r.key_files == files;
    if (!same) {
      for (const std::string& g : got) std::fprintf(stderr, "%s\n", g.c_str());
    }
    return same ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}
#endif

#ifndef _WIN32
// Every certificate a file gives is paired with its key: a second DER
// certificate stored right after the first, and one embedded in configuration
// (read with all formats). Neither key is then without a certificate.
TEST(ScanKeys, BackToBackAndEmbeddedCertificatesMatchTheirKeys) {
  using testing::KeyFormat;
  using testing::KeyType;
  TempTree t;
  const testing::Pkey second_key = testing::make_key(KeyType::ec_p256);
  const testing::Pkey embedded_key = testing::make_key(KeyType::rsa);
  const std::vector<std::uint8_t> first = cert_named("first.example");
  const std::vector<std::uint8_t> second = testing::cert_for(second_key.get(), "second.example");
  const std::vector<std::uint8_t> embedded = testing::cert_for(embedded_key.get(), "client.example");
  std::string both(first.begin(), first.end());
  both.append(second.begin(), second.end());
  t.write("certs/both.der", both);
  const std::string pem = to_pem(embedded);
  t.write("kube/config", "client-certificate-data: " +
                             testing::to_base64({reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()}) +
                             "\n");
  t.write("keys/second.key", testing::key_file(second_key.get(), KeyFormat::pkcs8_pem));
  t.write("keys/client.key", testing::key_file(embedded_key.get(), KeyFormat::pkcs8_pem));
  ScanRequest req = folders({t.root()});
  req.check_keys = true;
  req.all_formats = true;
  const ScanResult r = run_scan(req, nullptr);
  for (const Finding& f : r.findings) EXPECT_NE(f.kind, FindingKind::key_without_certificate) << f.subject;
  ASSERT_TRUE(r.key_files);
  EXPECT_EQ(r.key_files->matched, 2u);
  EXPECT_EQ(r.key_files->unmatched, 0u);
}
#endif

// Off, the scan looks at no key: nothing about keys in any record, and a key
// named like a certificate is no finding either way.
TEST(ScanKeys, OffLooksAtNoKey) {
  TempTree t;
  t.write("a/privkey.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  t.write("a/cert.pem", to_pem(cert_named("a.example")));
  const ScanResult off = run_scan(folders({t.root()}), nullptr);
  EXPECT_FALSE(off.key_files);
  ASSERT_EQ(off.certs.size(), 1u);
  EXPECT_FALSE(off.certs[0].key_locations);
  EXPECT_EQ(off.certs[0].key_id, KeyId{});
  for (const Finding& f : off.findings) EXPECT_EQ(f.kind, FindingKind::incomplete_chain) << f.detail;
}

// A certificate embedded in configuration is one record with every place it
// was found, each once, beside its PEM copy elsewhere; an ordinary scan does
// not look inside.
TEST(ScanAllFormats, EmbeddedCertificatesMergeWithTheirCopies) {
  TempTree t;
  const std::vector<std::uint8_t> ca = cert_named("ca.cluster.example"), admin = cert_named("admin.cluster.example");
  const auto b64 = [](const std::string& text) {
    return testing::to_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  t.write("pki/ca.crt", to_pem(ca));
  t.write("kube/config", "clusters:\n- cluster:\n    certificate-authority-data: " + b64(to_pem(ca)) +
                             "\n- cluster:\n    certificate-authority-data: " + b64(to_pem(ca)) +
                             "\nusers:\n- user:\n    client-certificate-data: " + b64(to_pem(admin)) + "\n");
  std::string escaped;
  for (char c : to_pem(ca)) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  t.write("state.json", "{\"ca_pem\": \"" + escaped + "\"}");
  ScanRequest req = folders({t.root()});
  const ScanResult off = run_scan(req, nullptr);
  ASSERT_EQ(off.certs.size(), 1u);
  EXPECT_EQ(off.certs[0].locations, std::vector<std::string>{shown(t / "pki/ca.crt")});
  req.all_formats = true;
  const ScanResult on = run_scan(req, nullptr);
  ASSERT_EQ(on.certs.size(), 2u);
  const CertRecord* c = find_cert(on, fingerprint_of(ca));
  ASSERT_NE(c, nullptr);
  std::vector<std::string> places = c->locations;
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places,
            (std::vector<std::string>{shown(t / "kube/config"), shown(t / "pki/ca.crt"), shown(t / "state.json")}));
  const CertRecord* a = find_cert(on, fingerprint_of(admin));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->locations, std::vector<std::string>{shown(t / "kube/config")});
  EXPECT_TRUE(on.findings.empty());
}

}  // namespace
}  // namespace brimvale
