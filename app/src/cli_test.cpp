// Runs the built program and checks what a user or a script sees: exit codes,
// messages, the written reports and the metrics file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brimvale/base/json_read.h"
#include "brimvale/base/sha256.h"
#include "brimvale/version.h"
#include "temp_tree.h"
#include "test_certs.h"
#include "window_module.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "brimvale/base/os_error.h"
#include "small_file_system.h"
#include "tls_test_server.h"
#endif
#ifdef __linux__
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace brimvale {
namespace {

// What a request with nothing to scan is told: the stores by their name on
// this platform.
#ifdef _WIN32
constexpr char kNothingToScan[] = "add at least one folder, or include the Windows certificate stores";
#else
constexpr char kNothingToScan[] = "add at least one folder, or include the system certificate stores";
#endif

namespace fs = std::filesystem;
using testing::CertSpec;
using testing::make_cert;
using testing::read_text;
using testing::TempTree;
using testing::to_pem;

struct CliRun {
  int code = -1;
  std::string out, err;
};

std::string quote(const std::string& s) {
#ifdef _WIN32
  return "\"" + s + "\"";
#else
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

// Runs `program` with `args`; output lands in files below t.
// env: "NAME=value " prefixes; piped_from: a command whose output becomes
// standard input through a pipe (both for POSIX shells only).
CliRun run_program(const fs::path& program, const TempTree& t, const std::vector<std::string>& args,
                   const std::string& env = "", const std::string& piped_from = "") {
  const fs::path out = t / "stdout.txt", err = t / "stderr.txt";
  std::string cmd = env + quote(program.string());
#ifndef _WIN32
  // The program's data folder (scans, the scan cache) is the test's own
  // unless the test names one: never the user's.
  if (env.find("XDG_DATA_HOME=") == std::string::npos) {
    cmd = "XDG_DATA_HOME=" + quote((t / ".data").string()) + " " + cmd;
  }
#endif
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(out.string()) + " 2>" + quote(err.string());
  if (piped_from.empty()) {
#ifdef _WIN32
    cmd += " <NUL";
#else
    cmd += " </dev/null";
#endif
  } else {
    cmd = piped_from + " | " + cmd;
  }
#ifdef _WIN32
  cmd = "\"" + cmd + "\"";  // cmd.exe strips one pair of outer quotes
#endif
  CliRun r;
  const int status = std::system(cmd.c_str());
#ifdef _WIN32
  r.code = status;
#else
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

CliRun run_cli(const TempTree& t, const std::vector<std::string>& args, const std::string& env = "",
               const std::string& piped_from = "") {
  return run_program(BRIMVALE_EXE, t, args, env, piped_from);
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Standard error is text: its lines end in CR LF on Windows. (Standard output
// is binary, so lines_of keeps a stray CR there visible.)
std::vector<std::string> error_lines_of(const std::string& s) {
  std::vector<std::string> out = lines_of(s);
  for (std::string& l : out) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
  }
  return out;
}

// A folder with an expired certificate (a high finding), a healthy one and a
// file without certificates.
struct Fixture {
  TempTree t;
  fs::path certs;
  Fixture() {
    CertSpec expired;
    expired.subject = {{"2.5.4.3", "old.example"}};
    expired.not_after = 1000000000;
    CertSpec healthy;
    healthy.subject = {{"2.5.4.3", "shop.example"}};
    healthy.dns_sans = {"shop.example"};
    healthy.not_after = 4000000000;
    t.write("certs/old.pem", to_pem(make_cert(expired)));
    t.write("certs/sub/shop.crt", make_cert(healthy));
    t.write("certs/readme.txt", "nothing here");
    certs = t / "certs";
  }
};

TEST(Cli, VersionAndHelp) {
  TempTree t;
  CliRun v = run_cli(t, {"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "brimvale 0.1.0\n");

  CliRun h = run_cli(t, {"--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("brimvale scan"), std::string::npos);

  CliRun sh = run_cli(t, {"scan", "--help"});
  EXPECT_EQ(sh.code, 0);
  for (const char* opt :
       {"--stores", "--hostname", "--hostnames-file", "--pfx-password", "--pfx-password-file", "--out", "--json",
        "--metrics", "--fail-on", "--quiet", "--verbose", "process list", "--probe ", "--probe-timeout SECONDS",
        "nothing touches the network", "--ignore FILE", "--write-ignore FILE", "--version, -V"}) {
    EXPECT_NE(sh.out.find(opt), std::string::npos) << opt;
  }
}

TEST(Cli, RefusedRequestsAndUsageErrorsExitTwo) {
  Fixture f;
  const std::string out = (f.t / "never").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"scan", "--out", out}, kNothingToScan},
      {{"scan", "--out", out, f.certs.string(), (f.t / "missing").string(), (f.t / "missing2").string()},
       "path does not exist: " + (f.t / "missing").string()},
      {{"scan", "--out", out, ""}, "path does not exist: "},
      {{"scan", "--bogus", f.certs.string()}, "unknown option '--bogus'"},
      {{"scan", f.certs.string(), "--out"}, "option --out needs a value"},
      {{"scan", "--fail-on", "urgent", f.certs.string()}, "--fail-on takes high, medium or info"},
      {{"scan", "--stores=yes"}, "option --stores takes no value"},
      {{"scan", "--pfx-password-file", (f.t / "no-such-file").string(), f.certs.string()}, "cannot read password file"},
      {{"scan", "--probe", "--probe-timeout", "0", f.certs.string()},
       "--probe-timeout takes a whole number of seconds from 1 to 3600, not '0'"},
      {{"scan", "--probe", "--probe-timeout=2.5", f.certs.string()}, "not '2.5'"},
      {{"scan", "--probe-timeout", "5", f.certs.string()}, "option --probe-timeout needs --probe"},
      // Probing with no host name is nothing to scan.
      {{"scan", "--probe", "--out", out}, kNothingToScan},
  };
  for (const auto& c : cases) {
    CliRun r = run_cli(f.t, c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(Cli, VerboseSaysWhyFilesDidNotParseAndWhyAPathWasRefused) {
  Fixture f;
  const fs::path broken = f.t.write("certs/broken.crt", "not a certificate\n");
  const fs::path partial = f.t.write("certs/z/partial.der", std::string("\x30\x03\x02\x01\x01", 5));
  const std::string out = (f.t / "out").string();

  const CliRun plain = run_cli(f.t, {"scan", "--out", out, f.certs.string()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  const CliRun verbose = run_cli(f.t, {"scan", "--verbose", "--out", out, f.certs.string()});
  ASSERT_EQ(verbose.code, 0) << verbose.err;
  EXPECT_EQ(verbose.out, plain.out);  // the summary is the same
  const std::string not_parsed = "has a certificate extension but did not parse: not a valid X.509 certificate: ";
  std::vector<std::string> want = {
      "brimvale scan: " + broken.string() + ": " + not_parsed +
          "no certificate SEQUENCE at the start (or it is truncated)",
      "brimvale scan: " + partial.string() + ": " + not_parsed + "malformed tbsCertificate"};
  std::vector<std::string> got = error_lines_of(verbose.err);
  std::sort(want.begin(), want.end());  // listing order is the file system's
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  const std::string missing = (f.t / "missing").string();
  const CliRun refused = run_cli(f.t, {"scan", "--verbose", "--out", out, missing});
  EXPECT_EQ(refused.code, 2);
  const std::string refusal = "brimvale scan: path does not exist: " + missing + ": ";
  ASSERT_TRUE(refused.err.starts_with(refusal)) << refused.err;
  EXPECT_GT(error_lines_of(refused.err).at(0).size(), refusal.size()) << "the system's reason follows";
}

#ifndef _WIN32
// The scan cache in the data folder: an unusable one is said once and
// replaced; --no-cache leaves it alone; the output is the same either way.
TEST(Cli, ScanCacheIsUsedReplacedOrLeftAlone) {
  Fixture f;
  const std::string env = "XDG_DATA_HOME=" + quote((f.t / "data").string()) + " ";
  const fs::path cache = f.t / "data" / "Tarnholt" / "Brimvale" / "scan-cache";
  const std::vector<std::string> scan = {"scan", "--json", f.certs.string()};
  std::vector<std::string> no_cache = scan;
  no_cache.insert(no_cache.begin() + 1, "--no-cache");
  const auto without_time = [](std::string json) {
    const std::size_t at = json.find("\"scanned_at\": ");
    if (at != std::string::npos) json.erase(at, json.find(',', at) - at);
    return json;
  };

  const CliRun first = run_cli(f.t, scan, env);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  ASSERT_TRUE(fs::is_regular_file(cache));

  // The right start, cut short before the rest of its header.
  const std::string damaged_cache = "BRIMVALE SCAN CACHE\n\x02";
  f.t.write("data/Tarnholt/Brimvale/scan-cache", damaged_cache);
  const CliRun left_alone = run_cli(f.t, no_cache, env);
  EXPECT_EQ(left_alone.err, "");
  EXPECT_EQ(read_text(cache), damaged_cache);

  const CliRun damaged = run_cli(f.t, scan, env);
  EXPECT_EQ(damaged.err, "brimvale scan: scan cache " + cache.string() + " not used: it is damaged\n");
  EXPECT_EQ(without_time(damaged.out), without_time(left_alone.out));
  EXPECT_EQ(without_time(first.out), without_time(left_alone.out));

  const CliRun replaced = run_cli(f.t, scan, env);
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(without_time(replaced.out), without_time(left_alone.out));
}
#endif

#ifndef _WIN32
// A rescan that takes every file from the cache writes the reports a scan
// without the cache writes (the scan time aside), and leaves the cache as
// it was.
TEST(Cli, RescanWritesTheReportsOfAScanWithoutTheCache) {
  Fixture f;
  // Files changed within two seconds before a scan are not kept: let the
  // fixture's files settle, so that the first scan keeps them all.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string env = "XDG_DATA_HOME=" + quote((f.t / "data").string()) + " ";
  const fs::path cache = f.t / "data" / "Tarnholt" / "Brimvale" / "scan-cache";
  const auto scan = [&](const char* out, bool with_cache) {
    std::vector<std::string> args = {"scan", "--out", (f.t / out).string(), f.certs.string()};
    if (!with_cache) args.insert(args.begin() + 1, "--no-cache");
    const CliRun r = run_cli(f.t, args, env);
    EXPECT_EQ(r.code, 0) << r.err;
  };
  scan("filled", true);
  const std::string filled = read_text(cache);
  scan("rescan", true);
  EXPECT_EQ(read_text(cache), filled);
  scan("plain", false);
  const auto without_time = [](std::string json) {
    const std::size_t at = json.find("\"scanned_at\": ");
    if (at != std::string::npos) json.erase(at, json.find(',', at) - at);
    return json;
  };
  EXPECT_EQ(without_time(read_text(f.t / "rescan" / "scan.json")),
            without_time(read_text(f.t / "plain" / "scan.json")));
  for (const char* name : {"inventory.csv", "report.html"}) {
    EXPECT_EQ(read_text(f.t / "rescan" / name), read_text(f.t / "plain" / name)) << name;
  }
}
#endif

TEST(Cli, ScanWritesReportsAndPrintsSummary) {
  Fixture f;
  const fs::path out = f.t / "out";
  CliRun r = run_cli(f.t, {"scan", "--out", out.string(), f.certs.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // not a terminal: no progress line
  const auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Action needed \xE2\x80\x94 expired certificates or high findings");
  for (const std::string& want : std::vector<std::string>{
           "certificates: 2", "expired: 1", "files examined: 3", "report: " + (out / "report.html").string(),
           "csv: " + (out / "inventory.csv").string(), "json: " + (out / "scan.json").string()}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << r.out;
  }
  for (const char* name : {"report.html", "inventory.csv", "scan.json"}) EXPECT_TRUE(fs::exists(out / name)) << name;
}

#ifndef _WIN32
// Links and containers the options would take in: said in the summary when
// left alone, and read (the lines gone) with the options; the reports the
// same either way but for what the options add.
TEST(Cli, SummarySaysWhatFollowLinksAndAllFormatsWouldTakeIn) {
  Fixture f;
  const std::string data = BRIMVALE_TESTDATA;
  fs::create_symlink(f.certs / "old.pem", f.certs / "link.pem");
  fs::create_symlink(f.certs / "sub", f.certs / "sublink");
  f.t.write("certs/app.keystore", read_text(data + "/keystore/store.jks"));
  f.t.write("certs/chain.p7b", read_text(data + "/pkcs7/chain.p7b"));
  fs::create_symlink(data + "/keystore/store.jceks", f.certs / "one-more");
  const std::string links = "3 symbolic links not followed (--follow-links follows them)";
  const std::string containers = "2 keystores or bundles not opened (--all-formats opens them)";
  const auto has = [](const CliRun& r, const std::string& line) {
    const auto lines = lines_of(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };

  CliRun off = run_cli(f.t, {"scan", "--out", (f.t / "off").string(), f.certs.string()});
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_TRUE(has(off, "certificates: 2")) << off.out;
  EXPECT_TRUE(has(off, links)) << off.out;
  EXPECT_TRUE(has(off, containers)) << off.out;
  // The two lines come right after the files examined.
  const auto lines = lines_of(off.out);
  const auto at = std::find(lines.begin(), lines.end(), "files examined: 5");
  ASSERT_NE(at, lines.end()) << off.out;
  ASSERT_LT(at + 2, lines.end());
  EXPECT_EQ(*(at + 1), links);
  EXPECT_EQ(*(at + 2), containers);

  CliRun links_only = run_cli(f.t, {"scan", "--follow-links", "--out", (f.t / "l").string(), f.certs.string()});
  ASSERT_EQ(links_only.code, 0) << links_only.err;
  EXPECT_FALSE(has(links_only, links)) << links_only.out;
  // The linked keystore is one more left alone, whatever its name.
  EXPECT_TRUE(has(links_only, "3 keystores or bundles not opened (--all-formats opens them)")) << links_only.out;

  CliRun on =
      run_cli(f.t, {"scan", "--follow-links", "--all-formats", "--out", (f.t / "on").string(), f.certs.string()});
  ASSERT_EQ(on.code, 0) << on.err;
  EXPECT_TRUE(has(on, "certificates: 5")) << on.out;    // old, shop, and ca, leaf, other of the keystores
  EXPECT_TRUE(has(on, "files examined: 7")) << on.out;  // sub/ walked once, through sub or sublink
  EXPECT_EQ(on.out.find("not followed"), std::string::npos) << on.out;
  EXPECT_EQ(on.out.find("not opened"), std::string::npos) << on.out;

  CliRun one = run_cli(f.t, {"scan", "--all-formats", "--out", (f.t / "one").string(), (f.certs / "sub").string(),
                             (f.certs / "link.pem").string(), f.certs.string() + "/sublink"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out.find("not followed"), std::string::npos) << "links given as paths are always followed";
}
#endif

TEST(Cli, JsonOutputIsScanJson) {
  Fixture f;
  const fs::path out = f.t / "out";
  const fs::path hosts = f.t.write("hosts.txt", "# wanted\r\nshop.example\r\nmissing.example\r\n");
  CliRun r = run_cli(f.t, {"scan", "--json", "--quiet", "--hostnames-file", hosts.string(), "--hostname",
                           "Other.Example", "--out", out.string(), f.certs.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string file = read_text(out / "scan.json");
  EXPECT_EQ(r.out, file + "\n");
  auto doc = json::parse(file);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  const json::Value* counts = doc->find("counts");
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts->find("files_looked_at")->uinteger, 3u);
  std::set<std::string> uncovered;
  for (const auto& finding : doc->find("findings")->items) {
    if (finding.find("kind")->string == "hostname-not-covered") uncovered.insert(finding.find("subject")->string);
  }
  EXPECT_EQ(uncovered.size(), 2u);
  EXPECT_EQ(uncovered.count("shop.example"), 0u);
}

TEST(Cli, FailOnThreshold) {
  Fixture f;
  const fs::path out = f.t / "out";
  EXPECT_EQ(run_cli(f.t, {"scan", "--fail-on", "high", "--out", out.string(), f.certs.string()}).code, 1);
  EXPECT_EQ(run_cli(f.t, {"scan", "--fail-on=info", "--out", out.string(), f.certs.string()}).code, 1);

  // Only a healthy certificate whose issuer is missing: one info finding.
  TempTree t;
  CertSpec leaf;
  leaf.subject = {{"2.5.4.3", "leaf.example"}};
  leaf.issuer = {{"2.5.4.3", "Absent CA"}};
  leaf.not_after = 4000000000;
  t.write("c/leaf.pem", to_pem(make_cert(leaf)));
  const std::string dir = (t / "c").string();
  EXPECT_EQ(run_cli(t, {"scan", "--fail-on", "medium", "--out", (t / "o").string(), dir}).code, 0);
  EXPECT_EQ(run_cli(t, {"scan", "--fail-on", "info", "--out", (t / "o").string(), dir}).code, 1);
  EXPECT_EQ(run_cli(t, {"scan", "--out", (t / "o").string(), dir}).code, 0);
}

// A command line, its exit status and what it must print. Lines of `out`
// must each be a whole line of standard output (a line ending in "*" only its
// start); `err` must appear in standard error.
struct Expect {
  std::vector<std::string> args;
  int code;
  std::vector<std::string> out;
  std::string err;
};

void check_run(const TempTree& t, const Expect& e, const std::string& env = "") {
  std::string shown;
  for (const auto& a : e.args) shown += " " + a;
  SCOPED_TRACE("brimvale" + shown);
  CliRun r = run_cli(t, e.args, env);
  EXPECT_EQ(r.code, e.code) << r.out << r.err;
  const auto lines = lines_of(r.out);
  for (const std::string& want : e.out) {
    const bool prefix = want.ends_with("*");
    const std::string w = prefix ? want.substr(0, want.size() - 1) : want;
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      std::string line = l;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return prefix ? line.starts_with(w) : line == w;
    });
    EXPECT_TRUE(found) << "no line '" << want << "' in:\n" << r.out;
  }
  std::string err = r.err;  // standard error in text mode ends lines with CR LF on Windows
  for (std::size_t i; (i = err.find("\r\n")) != std::string::npos;) err.erase(i, 1);
  EXPECT_NE(err.find(e.err), std::string::npos) << r.err;
  // Nothing but the bare program and the window's own options opens the window.
  EXPECT_EQ(r.err.find("error while running Brimvale"), std::string::npos) << r.err;
}

TEST(Cli, ConventionsOfTheTopLevel) {
  TempTree t;
  const std::string try_help = "Try 'brimvale --help'.";
  const std::vector<std::string> usage = {"Usage:",
                                          "  brimvale                     open the window",
                                          "  brimvale --version, -V       print the version",
                                          "Exit status:",
                                          "  101  the window could not open, or failed while running",
                                          "Environment:"};
  const Expect cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"help", "scan"}, 0, {"Usage: brimvale scan [options] [PATH...]"}, ""},
      {{"--version"}, 0, {"brimvale " BRIMVALE_VERSION}, ""},
      {{"-V"}, 0, {"brimvale " BRIMVALE_VERSION}, ""},
      {{"scan", "--version"}, 0, {"brimvale " BRIMVALE_VERSION}, ""},
      {{"scan", "-V", "--stores"}, 0, {"brimvale " BRIMVALE_VERSION}, ""},
      {{"scna"}, 2, {}, "brimvale: unknown command 'scna'\n" + try_help},
      {{"--bogus"}, 2, {}, "brimvale: unknown option '--bogus'\n" + try_help},
      {{"-x", "scan"}, 2, {}, "brimvale: unknown option '-x'"},
      {{"--automation", "scna"}, 2, {}, "brimvale: unknown command 'scna'"},
      {{"help", "me"}, 2, {}, "brimvale: no help on 'me'\n" + try_help},
      {{"--version", "now"}, 2, {}, "brimvale: unexpected argument 'now'"},
      {{"scan", "--bogus"}, 2, {}, "brimvale scan: unknown option '--bogus'\nTry 'brimvale scan --help'."},
  };
  for (const Expect& e : cases) check_run(t, e);
#ifndef _WIN32
  // The window's own option opens the window: here with no display, which
  // the window says in its own words.
  CliRun w = run_cli(t, {"--automation"}, "DISPLAY= WAYLAND_DISPLAY= ");
  EXPECT_EQ(w.code, 101);
  EXPECT_EQ(w.err.rfind("error while running Brimvale: ", 0), 0u) << w.err;
#endif
}

// Every option that `brimvale scan --help` lists is followed by an example
// that uses it.
TEST(Cli, ScanHelpShowsAnExampleOfEveryOption) {
  TempTree t;
  CliRun r = run_cli(t, {"scan", "--help"});
  ASSERT_EQ(r.code, 0);
  const auto lines = lines_of(r.out);
  std::vector<std::string> options;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    if (!lines[i].starts_with("  -")) continue;
    const std::string option = lines[i].substr(2, lines[i].find_first_of(" ,", 2) - 2);
    options.push_back(option);
    bool example = false;
    for (std::size_t j = i + 1; j < lines.size() && lines[j].starts_with("    "); ++j) {
      example |= lines[j].find("brimvale scan") != std::string::npos && lines[j].find(option) != std::string::npos &&
                 lines[j].find_first_not_of(' ') >= 29;
    }
    EXPECT_TRUE(example) << option;
  }
  EXPECT_GE(options.size(), 15u);
}

// A configuration file drives a real run: its mistakes stop the scan before
// anything is written; --skip-missing (here from the file) leaves out what
// is not there, and refuses when nothing is left.
TEST(Cli, ConfigurationFileAndMissingPaths) {
  Fixture f;
  const std::string out = (f.t / "out").string(), conf = (f.t / "my scan.conf").string();
  const std::string missing = (f.t / "not here").string();
  f.t.write("my scan.conf", "path = " + f.certs.string() + "\npath = " + missing + "\nskip-missing = yes\n");
  check_run(f.t, {{"scan", "--config", conf, "--out", out}, 0, {"certificates: 2"}, ""});
  check_run(f.t, {{"scan", "--config", conf, "--out", out, missing}, 2, {}, "add at least one folder"});
  f.t.write("my scan.conf", "path = " + f.certs.string() + "\nfail-on = urgent\n");
  const std::string fresh = (f.t / "fresh").string();
  check_run(f.t, {{"scan", "--config", conf, "--out", fresh},
                  2,
                  {},
                  "brimvale scan: configuration file " + conf +
                      ", line 2: --fail-on takes high, medium or info, not 'urgent'"});
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(Cli, SummaryForms) {
  Fixture f;
  // Only medium findings: "healthy", but not quiet about them.
  CertSpec weak;
  weak.subject = {{"2.5.4.3", "weak.example"}};
  weak.key = CertSpec::Key::rsa1024;
  weak.not_after = 4000000000;
  const std::string weak_dir = f.t.write("weak/weak.pem", to_pem(make_cert(weak))).parent_path().string();
  f.t.write("empty/a.txt", "no certificate");
  f.t.write("empty/sub/b.txt", "none here either");
  const std::string out = (f.t / "out").string(), empty = (f.t / "empty").string();
  const std::string paths_line = "report: " + (f.t / "out" / "report.html").string();
  const Expect cases[] = {
      {{"scan", "--out", out, f.certs.string()},
       0,
       {"Action needed \xE2\x80\x94 expired certificates or high findings", "certificates: 2", "files examined: 3",
        "findings: 1 high, 0 medium, 0 info", "  high    old.example: expired 2001-09-09 (*", paths_line},
       ""},
      {{"scan", "--fail-on", "medium", "--out", out, weak_dir},
       1,
       {"All certificates healthy", "findings: 0 high, 1 medium, 0 info", "  medium  weak.example: weak key: RSA*"},
       ""},
      {{"scan", "--out", out, empty},
       0,
       {"All certificates healthy", "no certificates found in 2 files", "certificates: 0"},
       ""},
  };
  for (const Expect& e : cases) check_run(f.t, e);

  // --quiet, as from cron: nothing when healthy or when nothing reaches
  // --fail-on, only the finding lines otherwise; the exit status unchanged.
  CliRun q = run_cli(f.t, {"scan", "--quiet", "--out", out, empty});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.out, "");
  q = run_cli(f.t, {"scan", "--quiet", "--fail-on", "high", "--out", out, weak_dir});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.out, "");
  q = run_cli(f.t, {"scan", "--quiet", "--fail-on", "medium", "--out", out, weak_dir});
  EXPECT_EQ(q.code, 1);
  EXPECT_EQ(q.out.rfind("  medium  weak.example: weak key: RSA", 0), 0u) << q.out;
  EXPECT_TRUE(q.out.ends_with(" \xE2\x80\x94 " + (fs::path(weak_dir) / "weak.pem").string() + "\n")) << q.out;
  EXPECT_EQ(lines_of(q.out).size(), 1u);
#ifndef _WIN32
  // Files and folders that cannot be read are counted. Root reads everything:
  // then the program runs as nobody.
  CertSpec hidden;
  hidden.subject = {{"2.5.4.3", "hidden.example"}};
  const fs::path secret = f.t.write("locked/secret.pem", to_pem(make_cert(hidden)));
  f.t.write("locked/closed/inside.pem", to_pem(make_cert(hidden)));
  f.t.write("locked/open.pem", to_pem(make_cert(hidden)));
  fs::permissions(secret, fs::perms::none);
  fs::permissions(f.t / "locked" / "closed", fs::perms::none);
  const fs::path open_out = f.t.mkdir("open-out");
  fs::permissions(open_out, fs::perms::all);
  const std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  check_run(f.t,
            {{"scan", "--out", open_out.string(), (f.t / "locked").string()},
             0,
             {"certificates: 1", "files examined: 2", "could not read: 1 file, 1 folder",
              "findings: 0 high, 0 medium, 2 info"},
             ""},
            as_user);
  fs::permissions(f.t / "locked" / "closed", fs::perms::owner_all);
#endif
}

// --exclude on a tree like a server's: a live certificate, an expired one
// kept by kubeadm, old copies in a backup folder and a *.bak file.
TEST(Cli, ExcludePatternsOnAFixtureTree) {
  TempTree t;
  const auto cert = [&](const std::string& rel, const std::string& cn, std::int64_t not_after) {
    CertSpec s;
    s.subject = {{"2.5.4.3", cn}};
    s.not_after = not_after;
    t.write("tree/" + rel, to_pem(make_cert(s)));
  };
  cert("live/site.pem", "live.example", 4000000000);
  cert("live/site.pem.bak", "bak.example", 1000000000);
  cert("pki/expired/apiserver.crt", "kube.example", 1000000000);
  cert("backup/2024/site.pem", "backup.example", 1000000000);
  t.write("tree/notes.txt", "no certificate");
  const std::string tree = (t / "tree").string(), out = (t / "out").string();
  const auto scan = [&](std::vector<std::string> excludes, std::vector<std::string> paths = {}) {
    std::vector<std::string> args = {"scan", "--fail-on", "high", "--out", out};
    for (const std::string& e : excludes) args.insert(args.end(), {"--exclude", e});
    if (paths.empty()) paths = {tree};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  };
  const std::string tree_glob = fs::path(tree).generic_string();
  const Expect cases[] = {
      {scan({}), 1, {"certificates: 4", "files examined: 5", "findings: 3 high, 0 medium, 0 info"}, ""},
      // Folders at any depth, and files by their name: nothing expired is left.
      {scan({"pki/expired", "backup", "*.bak"}),
       0,
       {"certificates: 1", "files examined: 2", "left out by --exclude: 1 file, 2 folders",
        "findings: 0 high, 0 medium, 0 info"},
       ""},
      // * stays within a name: pki/* is the folder pki/expired, not what lies below it.
      {scan({"pki/*"}), 1, {"files examined: 4", "left out by --exclude: 0 files, 1 folder"}, ""},
      // ** crosses folders; a pattern from the root is matched against the full path.
      {scan({tree_glob + "/**/*.pem"}),
       1,
       {"files examined: 3", "left out by --exclude: 2 files, 0 folders", "  high    bak.example: expired*",
        "  high    kube.example: expired*"},
       ""},
      // A trailing / is for folders only; a pattern that matches nothing says so.
      {scan({"site.pem/"}), 1, {"files examined: 5", "left out by --exclude: 0 files, 0 folders"}, ""},
      // The folder given is matched too; a scan left with nothing to look at
      // is refused, not reported healthy.
      {scan({"tree"}), 2, {}, "brimvale scan: nothing was scanned: --exclude left out every path\n"},
      {scan({"tree/", "*.txt"}, {tree, (t / "tree/notes.txt").string()}),
       2,
       {},
       "brimvale scan: nothing was scanned: --exclude left out every path\n"},
      {scan({"*.txt"}, {tree, (t / "tree/notes.txt").string()}),
       1,
       {"files examined: 4", "left out by --exclude: 2 files, 0 folders"},
       ""},
      {scan({""}), 2, {}, "brimvale scan: option --exclude: empty pattern\nTry 'brimvale scan --help'."},
  };
  for (const Expect& e : cases) check_run(t, e);
#ifndef _WIN32
  // A relative PATH is matched in its full form, against patterns from the
  // root and from the current folder alike.
  check_run(t, {scan({tree + "/backup", "./pki/"}, {"."}), 1, {"left out by --exclude: 0 files, 2 folders"}, ""},
            "cd " + quote(tree) + " && ");
#endif
}

std::string fingerprint_of(const std::vector<std::uint8_t>& der) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : sha256(der)) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Two expired certificates; an ignore file accepts one of them, by its
// fingerprint alone or with the finding's kind, and a wrong kind accepts
// nothing.
TEST(Cli, IgnoreFileAcceptsOneFindingAndNotAnother) {
  TempTree t;
  std::string fp[2];
  for (int i = 0; i < 2; ++i) {
    CertSpec s;
    s.subject = {{"2.5.4.3", "old" + std::to_string(i) + ".example"}};
    s.not_after = 1000000000;
    const auto der = make_cert(s);
    t.write("certs/" + std::to_string(i) + ".pem", to_pem(der));
    fp[i] = fingerprint_of(der);
  }
  const std::string certs = (t / "certs").string(), out = (t / "out").string();
  const auto ignore = [&](const std::string& name, const std::string& text) {
    return t.write(name, "# accepted\n" + text).string();
  };
  const std::string one = ignore("one", fp[0] + " expired  # old0\n");
  const std::string whole = ignore("whole", fp[0] + "\n");
  const std::string wrong_kind = ignore("wrong-kind", fp[0] + " weak-key\n");
  const std::string both = ignore("both", fp[0] + " expired\n" + fp[1] + "\n");
  const Expect cases[] = {
      {{"scan", "--fail-on", "high", "--ignore", one, "--out", out, certs},
       1,
       {"findings: 2 high, 0 medium, 0 info", "accepted by " + one + ": 1 (1 high, 0 medium, 0 info)",
        "  high    old1.example: expired*"},
       ""},
      {{"scan", "--fail-on", "high", "--ignore", whole, "--out", out, certs},
       1,
       {"accepted by " + whole + ": 1 (1 high, 0 medium, 0 info)"},
       ""},
      {{"scan", "--fail-on", "high", "--ignore", wrong_kind, "--out", out, certs},
       1,
       {"accepted by " + wrong_kind + ": 0 (0 high, 0 medium, 0 info)", "  high    old0.example: expired*"},
       ""},
      {{"scan", "--fail-on=info", "--ignore=" + both, "--out", out, certs},
       0,
       {"Action needed \xE2\x80\x94 expired certificates or high findings", "findings: 2 high, 0 medium, 0 info",
        "accepted by " + both + ": 2 (2 high, 0 medium, 0 info)"},
       ""},
  };
  for (const Expect& e : cases) check_run(t, e);
  // The accepted one is not listed.
  CliRun r = run_cli(t, {"scan", "--ignore", one, "--out", out, certs});
  EXPECT_EQ(r.out.find("old0.example"), std::string::npos) << r.out;
  // The reports are those of a scan without an ignore file (but for the
  // time of the scan, which may have moved on by a second).
  const auto timeless = [](std::string json) {
    const std::size_t at = json.find("\"scanned_at\": ");
    if (at != std::string::npos) json.erase(at, json.find(',', at) - at);
    return json;
  };
  const std::string json = read_text(t / "out" / "scan.json");
  EXPECT_EQ(timeless(run_cli(t, {"scan", "--json", "--out", out, certs}).out), timeless(json + "\n"));
  EXPECT_NE(json.find(fp[0]), std::string::npos);
}

// Accept today's findings, then be warned only of what changes.
TEST(Cli, WriteIgnoreRoundTrip) {
  Fixture f;
  const fs::path base = f.t / "accepted.txt";
  const std::string out = (f.t / "out").string(), certs = f.certs.string();
  // A host name no certificate covers: accepted for that host entry only.
  const std::vector<std::string> common = {"--hostname", "missing.example", "--fail-on", "high", "--out", out, certs};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "scan");
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };
  check_run(
      f.t,
      {with({"--write-ignore", base.string()}), 1, {"ignore file: " + base.string() + " (2 findings accepted)"}, ""});
  const std::string text = read_text(base);
  EXPECT_NE(text.find(" expired  # old.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhostname-not-covered missing.example\n"), std::string::npos) << text;

  check_run(
      f.t,
      {with({"--ignore", base.string()}), 0, {"accepted by " + base.string() + ": 2 (2 high, 0 medium, 0 info)"}, ""});
  // Another host entry is not accepted by it.
  check_run(f.t, {{"scan", "--ignore", base.string(), "--hostname", "other.example", "--fail-on", "high", "--out", out,
                   certs},
                  1,
                  {"accepted by " + base.string() + ": 1 (1 high, 0 medium, 0 info)",
                   "  high    other.example: no unexpired certificate*"},
                  ""});
  // Without the host name, nothing is left.
  check_run(f.t, {{"scan", "--ignore", base.string(), "--fail-on", "info", "--out", out, certs}, 0, {}, ""});

  // A new expired certificate fails the scan again, and only it is listed.
  CertSpec fresh;
  fresh.subject = {{"2.5.4.3", "new.example"}};
  fresh.not_after = 1500000000;
  f.t.write("certs/new.pem", to_pem(make_cert(fresh)));
  CliRun r = run_cli(f.t, {"scan", "--ignore", base.string(), "--fail-on", "high", "--out", out, certs});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("  high    new.example: expired 2017-07-14"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  high    old.example"), std::string::npos) << r.out;
}

// Every error about a path names the path.
TEST(Cli, ErrorsNameThePath) {
  Fixture f;
  const std::string out = (f.t / "out").string(), certs = f.certs.string();
  const std::string nowhere = (f.t / "no-such-folder" / "file").string();
  const std::string bad_ignore = f.t.write("bad-ignore", "# ok\nnot-a-fingerprint\n").string();
  const std::string empty_ignore = f.t.write("empty-ignore", "").string();
  const Expect cases[] = {
      {{"scan", "--metrics", nowhere, "--out", out, certs}, 3, {}, "cannot write metrics file " + nowhere + ": "},
      {{"scan", "--write-ignore", nowhere, "--out", out, certs}, 3, {}, "cannot write ignore file " + nowhere + ": "},
      {{"scan", "--ignore", nowhere, "--out", out, certs}, 2, {}, "cannot read ignore file " + nowhere + ": "},
      {{"scan", "--hostnames-file", nowhere, certs}, 2, {}, "cannot read host names file " + nowhere + ": "},
      {{"scan", "--pfx-password-file", nowhere, certs}, 2, {}, "cannot read password file " + nowhere + ": "},
      {{"scan", "--ignore", bad_ignore, certs},
       2,
       {},
       "brimvale scan: ignore file " + bad_ignore + ", line 2: 'not-a-fingerprint' is not a SHA-256 fingerprint"},
      {{"scan", "--ignore", empty_ignore, "--ignore", empty_ignore, certs}, 2, {}, "option --ignore may be given once"},
#ifndef _WIN32
      {{"scan", "--out", "/proc/forbidden", certs}, 3, {}, "brimvale scan: /proc/forbidden: "},
#endif
  };
  for (const Expect& e : cases) check_run(f.t, e);
}

TEST(Cli, UnwritableOutputExitsThree) {
  Fixture f;
  const fs::path blocker = f.t.write("blocker", "a file, not a folder");
  CliRun r = run_cli(f.t, {"scan", "--out", (blocker / "sub").string(), f.certs.string()});
  EXPECT_EQ(r.code, 3);
  // The message names the folder that could not be made.
  EXPECT_EQ(r.err.rfind("brimvale scan: " + (blocker / "sub").string() + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("os error"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A small reader of the Prometheus text format: HELP/TYPE comments and
// samples `name{label="value",...} number`.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

bool parse_prometheus(const std::string& text, std::vector<Sample>& samples, std::string& why) {
  std::set<std::string> helped, typed;
  std::set<std::string> series;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
      std::istringstream in(line.substr(7));
      std::string name, rest;
      in >> name >> rest;
      (line[2] == 'H' ? helped : typed).insert(name);
      if (line[2] == 'T' && rest != "gauge") return why = "not a gauge: " + line, false;
      continue;
    }
    Sample s;
    std::size_t i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
      s.name += line[i++];
    if (s.name.empty()) return why = "no metric name: " + line, false;
    if (!helped.count(s.name) || !typed.count(s.name)) return why = "no HELP/TYPE before " + s.name, false;
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        std::string key;
        while (i < line.size() && line[i] != '=') key += line[i++];
        if (i + 1 >= line.size() || line[i + 1] != '"') return why = "bad label: " + line, false;
        i += 2;
        std::string value;
        for (; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\') {
            if (++i >= line.size()) return why = "bad escape: " + line, false;
            if (line[i] == 'n') {
              value += '\n';
            } else if (line[i] == '\\' || line[i] == '"') {
              value += line[i];
            } else {
              return why = "bad escape: " + line, false;
            }
          } else {
            value += line[i];
          }
        }
        if (i >= line.size()) return why = "unterminated label: " + line, false;
        ++i;  // closing quote
        s.labels[key] = value;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return why = "unterminated labels: " + line, false;
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') return why = "no value: " + line, false;
    std::size_t used = 0;
    s.value = std::stod(line.substr(i + 1), &used);
    if (i + 1 + used != line.size()) return why = "junk after value: " + line, false;
    const std::string id = line.substr(0, i);
    if (!series.insert(id).second) return why = "duplicate series: " + id, false;
    samples.push_back(std::move(s));
  }
  return true;
}

TEST(Cli, MetricsFileParsesAndCarriesTheScan) {
  Fixture f;
#ifndef _WIN32
  // A file name that needs escaping in a label value.
  CertSpec odd;
  odd.subject = {{"2.5.4.3", "quote\"back\\slash"}};
  odd.not_after = 4000000000;
  f.t.write("certs/we\"ird\\name.pem", to_pem(make_cert(odd)));
#endif
  // Names that a split of the name text at "," would show wrongly.
  CertSpec spoof;
  spoof.subject_der =
      testing::name({{testing::attr("2.5.4.10", "Org, CN=evil.example")}, {testing::attr("2.5.4.3", "Doe, Jane")}});
  spoof.issuer_der =
      testing::name({{testing::attr("2.5.4.10", "Org, CN=evil.example")}, {testing::attr("2.5.4.3", "real.example")}});
  spoof.not_after = 4000000000;
  f.t.write("certs/spoof.der", make_cert(spoof));
  const fs::path metrics = f.t / "m" / "brimvale.prom";
  fs::create_directories(metrics.parent_path());
  CliRun r = run_cli(f.t, {"scan", "--metrics", metrics.string(), "--out", (f.t / "out").string(), f.certs.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Sample> samples;
  std::string why;
  ASSERT_TRUE(parse_prometheus(read_text(metrics), samples, why)) << why;
  EXPECT_EQ(std::distance(fs::directory_iterator(metrics.parent_path()), fs::directory_iterator()), 1)
      << "temporary file left behind";

  std::map<std::string, double> expired_by_cn, singles;
  std::set<std::string> paths;
  for (const auto& s : samples) {
    if (s.name == "x509_cert_expired") expired_by_cn[s.labels.at("subject_CN")] = s.value;
    if (s.name == "x509_cert_not_after") {
      paths.insert(s.labels.at("filepath"));
      EXPECT_TRUE(s.labels.count("serial_number") && s.labels.count("issuer_CN"));
      if (s.labels.at("filepath") == (f.certs / "spoof.der").string()) {
        EXPECT_EQ(s.labels.at("subject_CN"), "Doe, Jane");
        EXPECT_EQ(s.labels.at("issuer_CN"), "real.example");
      }
    }
    if (s.name == "brimvale_findings") singles["findings_" + s.labels.at("severity")] += s.value;
    if (s.labels.empty()) singles[s.name] = s.value;
  }
  EXPECT_EQ(expired_by_cn["old.example"], 1);
  EXPECT_EQ(expired_by_cn["shop.example"], 0);
  EXPECT_EQ(paths.count((f.certs / "old.pem").string()), 1u);
  EXPECT_EQ(paths.count((f.certs / "spoof.der").string()), 1u);
  EXPECT_GE(singles["findings_high"], 1);
  EXPECT_EQ(singles.count("findings_medium"), 1u);
  EXPECT_EQ(singles.count("findings_info"), 1u);
  EXPECT_GT(singles["brimvale_scan_timestamp_seconds"], 1.7e9);
#ifndef _WIN32
  EXPECT_EQ(singles["brimvale_files_examined"], 5);
  EXPECT_EQ(expired_by_cn.count("quote\"back\\slash"), 1u);
  EXPECT_EQ(paths.count((f.certs / "we\"ird\\name.pem").string()), 1u);
#else
  EXPECT_EQ(singles["brimvale_files_examined"], 4);
#endif
}

#ifndef _WIN32

TEST(Cli, DefaultOutputFolderAndStores) {
  Fixture f;
  const fs::path local_ca =
      f.t.write("stores/usr/local/share/ca-certificates/root.crt", read_text(f.certs / "old.pem"));
  const std::string env = "XDG_DATA_HOME=" + quote((f.t / "data").string()) +
                          " BRIMVALE_STORE_ROOT=" + quote((f.t / "stores").string()) + " ";
  CliRun r = run_cli(f.t, {"scan", "--json", "--stores"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path scans = f.t / "data" / "Tarnholt" / "Brimvale" / "scans";
  ASSERT_TRUE(fs::is_directory(scans));
  auto it = fs::directory_iterator(scans);
  ASSERT_NE(it, fs::directory_iterator());
  EXPECT_EQ(it->path().filename().string().rfind("scan-", 0), 0u);
  EXPECT_EQ(r.out, read_text(it->path() / "scan.json") + "\n");
  EXPECT_NE(r.out.find("\"" + local_ca.string() + "\""), std::string::npos);
  EXPECT_NE(r.out.find("\"system certificate stores\""), std::string::npos);
}

// The operator's counts from a real scan: an accepted expired certificate
// counted apart and named for the rules, a certificate file that does not
// parse, a PFX no password opens and a folder that cannot be listed as read
// errors by reason, a root of the trust store marked as a trust anchor.
TEST(Cli, MetricsSetAcceptedFindingsReadErrorsAndTrustAnchorsApart) {
  Fixture f;
  CertSpec root;
  root.subject = {{"2.5.4.3", "Old Root"}};
  root.ca = true;
  root.not_after = 1000000000;
  // The trust bundle, below the folder that stands in for the system's root.
  f.t.write("stores/etc/ssl/certs/ca-certificates.crt", to_pem(make_cert(root)));
  f.t.write("certs/broken.der", "a certificate file that is not one");
  f.t.write("certs/app.p12", "not a PKCS#12 file that any password opens");
  const std::string old_fp = fingerprint_of(make_cert([] {
    CertSpec expired;
    expired.subject = {{"2.5.4.3", "old.example"}};
    expired.not_after = 1000000000;
    return expired;
  }()));
  const std::string root_fp = fingerprint_of(make_cert(root));
  f.t.write("accepted", old_fp + " expired\n" + std::string(64, 'f') + "\n");
  const fs::path metrics = f.t / "brimvale.prom";
  const std::string env = "BRIMVALE_STORE_ROOT=" + quote((f.t / "stores").string()) + " ";
  CliRun r = run_cli(f.t,
                     {"scan", "--stores", "--ignore", (f.t / "accepted").string(), "--metrics", metrics.string(),
                      "--out", (f.t / "out").string(), f.certs.string()},
                     env);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Sample> samples;
  std::string why;
  ASSERT_TRUE(parse_prometheus(read_text(metrics), samples, why)) << why;
  std::map<std::string, double> got;
  for (const Sample& s : samples) {
    std::string id = s.name;
    for (const auto& [k, v] : s.labels) id += " " + k + "=" + v;
    if (s.name.starts_with("x509_cert_") || s.name == "brimvale_scan_duration_seconds" ||
        s.name == "brimvale_scan_timestamp_seconds")
      continue;
    if (s.name == "brimvale_findings" && s.value == 0) continue;
    got[id] = s.value;
  }
  const std::map<std::string, double> expected = {
      {"x509_read_errors", 2},
      {"brimvale_read_errors reason=unreadable", 0},
      {"brimvale_read_errors reason=did-not-parse", 1},
      {"brimvale_read_errors reason=locked", 1},
      {"brimvale_read_errors reason=unsupported", 0},
      // old.example accepted, the expired root not
      {"brimvale_findings accepted=true kind=expired severity=high", 1},
      {"brimvale_findings accepted=false kind=expired severity=high", 1},
      {"brimvale_findings accepted=false kind=unreadable severity=info", 1},
      {"brimvale_findings accepted=false kind=unsupported-container severity=medium", 1},
      {"brimvale_cert_accepted fingerprint=" + old_fp + " kind=expired", 1},
      {"brimvale_cert_trust_anchor fingerprint=" + root_fp, 1},
      {"brimvale_files_examined", 5},
  };
  EXPECT_EQ(got, expected);
  // One stale entry in the ignore file: said in the summary.
  EXPECT_NE(r.out.find("\n1 accepted finding no longer occurs in " + (f.t / "accepted").string() + "\n"),
            std::string::npos)
      << r.out;
}

// A probe of a loopback server next to a scan of the folder holding its
// certificate: one record, two locations; the endpoint that refuses is a
// finding; the metrics carry the served certificates under their location.
TEST(Cli, ProbeMergesServedCertificatesWithTheirCopiesOnDisk) {
  using testing::Loopback;
  const testing::TestChain chain = testing::make_test_chain();
  testing::TlsServer server(Loopback::v4, chain);
  testing::ClosedPort closed;
  ASSERT_TRUE(server.ok() && closed.ok());
  TempTree t;
  const auto leaf_file = t.write("certs/leaf.pem", to_pem(testing::TestChain::der(chain.leaf.get())));
  const std::string served = "localhost:" + std::to_string(server.port());
  const std::string refused = "localhost:" + std::to_string(closed.port());
  const fs::path metrics = t / "brimvale.prom";

  CliRun r =
      run_cli(t, {"scan", "--probe", "--probe-timeout", "3", "--json", "--hostname", served, "--hostname", refused,
                  "--metrics", metrics.string(), "--out", (t / "out").string(), (t / "certs").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  std::map<std::string, std::vector<std::string>> locations;
  for (const auto& c : doc->find("certs")->items) {
    for (const auto& l : c.find("locations")->items) locations[c.find("common_name")->string].push_back(l.string);
  }
  EXPECT_EQ(locations["localhost"], (std::vector<std::string>{leaf_file.string(), "tls://" + served}));
  EXPECT_EQ(locations["Probe Test Intermediate"], std::vector<std::string>{"tls://" + served});
  EXPECT_EQ(locations.size(), 2u);
  std::vector<std::string> sources;
  for (const auto& s : doc->find("sources")->items) sources.push_back(s.string);
  EXPECT_EQ(sources, (std::vector<std::string>{(t / "certs").string(), "tls://" + served, "tls://" + refused}));
  std::vector<std::string> probe_findings;
  for (const auto& f : doc->find("findings")->items) {
    const std::string kind = f.find("kind")->string;
    if (kind != "incomplete-chain") {
      probe_findings.push_back(kind + " " + f.find("subject")->string + ": " + f.find("detail")->string);
    }
  }
  // The refusing endpoint's name is covered all the same: by the certificate served on the other port.
  EXPECT_EQ(probe_findings, std::vector<std::string>{"unreachable " + refused + ": connection refused"});

  std::vector<Sample> samples;
  std::string why;
  ASSERT_TRUE(parse_prometheus(read_text(metrics), samples, why)) << why;
  std::multiset<std::string> paths;
  for (const auto& s : samples) {
    if (s.name == "x509_cert_not_after") paths.insert(s.labels.at("subject_CN") + " " + s.labels.at("filepath"));
  }
  EXPECT_EQ(paths, (std::multiset<std::string>{"localhost " + leaf_file.string(), "localhost tls://" + served,
                                               "Probe Test Intermediate tls://" + served}));

  // Host names alone are something to scan when probing.
  CliRun alone = run_cli(t, {"scan", "--probe", "--hostname", served, "--out", (t / "out2").string()});
  ASSERT_EQ(alone.code, 0) << alone.err;
  EXPECT_NE(alone.out.find("certificates: 2"), std::string::npos) << alone.out;
}

// Runs the program with standard output on `out_fd` (standard error to a
// file); the exit status, or -1 if a signal ended it.
CliRun run_cli_with_stdout(const TempTree& t, const std::vector<std::string>& args, int out_fd) {
  const fs::path err = t / "stderr.txt";
  std::vector<std::string> argv_text{BRIMVALE_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in_fd = open("/dev/null", O_RDONLY);
    if (err_fd < 0 || in_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || dup2(in_fd, 0) < 0) _exit(120);
    signal(SIGPIPE, SIG_DFL);  // as a shell starts a program
    execv(argv[0], argv.data());
    _exit(121);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_text(err);
  return r;
}

TEST(Cli, FailedWritesToStandardOutputExitThree) {
  Fixture f;
  const std::string out = (f.t / "out").string(), certs = f.certs.string();
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int closed_pipe[2];
  ASSERT_EQ(pipe(closed_pipe), 0);
  close(closed_pipe[0]);  // nobody reads: every write fails with EPIPE
  struct Case {
    int fd;
    std::vector<std::string> args;
    std::string who;
    int err;
  } cases[] = {
      {full, {"--version"}, "brimvale", ENOSPC},
      {full, {"scan", "--json", "--out", out, certs}, "brimvale scan", ENOSPC},
      {full, {"scan", "--out", out, certs}, "brimvale scan", ENOSPC},
      {closed_pipe[1], {"--help"}, "brimvale", EPIPE},
      {closed_pipe[1], {"scan", "--out", out, certs}, "brimvale scan", EPIPE},
  };
  for (const Case& c : cases) {
    CliRun r = run_cli_with_stdout(f.t, c.args, c.fd);
    EXPECT_EQ(r.code, 3) << c.args.back();
    EXPECT_EQ(r.err, c.who + ": cannot write to standard output: " + os_error_message(c.err) + "\n");
  }
  close(full);
  close(closed_pipe[1]);
}

TEST(Cli, OptionFilesFromPipesAndWithByteOrderMark) {
  Fixture f;
  fs::copy_file(fs::path(BRIMVALE_TESTDATA) / "pfx" / "aes.pfx", f.certs / "locked.pfx");  // password "aes-pw"
  const fs::path bom_hosts = f.t.write("hosts.txt", "\xEF\xBB\xBFshop.example\r\n");
  const auto cat = [&](const std::string& name, const std::string& text) {
    return "cat " + quote(f.t.write(name, text).string());
  };
  struct Case {
    std::vector<std::string> options;
    std::string piped_from;
  } cases[] = {
      {{"--hostnames-file", bom_hosts.string(), "--pfx-password", "aes-pw"}, ""},
      {{"--hostnames-file", "/dev/stdin", "--pfx-password", "aes-pw"},
       cat("piped-hosts", "\xEF\xBB\xBFshop.example\n")},
      {{"--hostname", "shop.example", "--pfx-password-file", "/dev/stdin"},
       cat("piped-password",
           "\xEF\xBB\xBF"
           "aes-pw\r\n")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"scan", "--json", "--out", (f.t / "out").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(f.certs.string());
    CliRun r = run_cli(f.t, args, "", c.piped_from);
    ASSERT_EQ(r.code, 0) << c.options[1] << ": " << r.err;
    auto doc = json::parse(r.out);
    ASSERT_TRUE(doc.ok()) << r.out;
    for (const auto& finding : doc->find("findings")->items) {
      const std::string kind = finding.find("kind")->string;
      EXPECT_NE(kind, "hostname-not-covered") << c.options[1] << ": " << finding.find("subject")->string;
      EXPECT_NE(kind, "unsupported-container") << c.options[1];
    }
  }

  CliRun big =
      run_cli(f.t, {"scan", "--hostnames-file", "/dev/stdin", f.certs.string()}, "", "head -c 17000000 /dev/zero");
  EXPECT_EQ(big.code, 2);
  EXPECT_NE(big.err.find("host names file /dev/stdin is too large"), std::string::npos) << big.err;
}

using testing::SmallFileSystem;

TEST(Cli, FullDiskNamesTheFileAndKeepsTheEarlierReports) {
  Fixture f;
  for (int i = 0; i < 200; ++i) {
    CertSpec s;
    s.subject = {{"2.5.4.3", "host" + std::to_string(i) + ".example"}};
    s.not_after = 4000000000;
    f.t.write("certs/many/" + std::to_string(i) + ".pem", to_pem(make_cert(s)));
  }
  const fs::path out = f.t / "out";
  SmallFileSystem small(out, 32 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::vector<std::string> names = {"scan.json", "inventory.csv", "report.html"};
  for (const auto& name : names) f.t.write(fs::path("out") / name, "earlier");

  CliRun r = run_cli(f.t, {"scan", "--out", out.string(), f.certs.string()});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  bool named = false;
  for (const auto& name : names) {
    named |= r.err == "brimvale scan: " + (out / name).string() + ": " + os_error_message(ENOSPC) + "\n";
  }
  EXPECT_TRUE(named) << r.err;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>(names.begin(), names.end()));  // no temporary file stays
  for (const auto& name : names) EXPECT_EQ(read_text(out / name), "earlier") << name;
}

#endif  // _WIN32

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))

// Runs the program with a seccomp filter that kills it the moment it asks
// for an IPv4 or IPv6 socket. Returns the wait status.
int run_without_network_sockets(const std::vector<std::string>& args) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  const pid_t pid = ::fork();
  if (pid == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
      ::_exit(120);
    }
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    std::string exe = BRIMVALE_EXE;
    argv.push_back(exe.data());
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Without --probe the program never asks for a network socket, whatever host
// names it is given; the same run with --probe does (and is stopped), which
// shows the guard works.
TEST(Cli, WithoutProbeNoNetworkSocketIsOpened) {
  Fixture f;
  const std::vector<std::string> args = {"scan",       "--hostname",           "localhost:9",
                                         "--hostname", "shop.example",         "--stores",
                                         "--out",      (f.t / "out").string(), f.certs.string()};
  const int plain = run_without_network_sockets(args);
  ASSERT_TRUE(WIFEXITED(plain)) << "stopped by signal " << (WIFSIGNALED(plain) ? WTERMSIG(plain) : 0);
  ASSERT_NE(WEXITSTATUS(plain), 120) << "seccomp is not available here";
  EXPECT_EQ(WEXITSTATUS(plain), 0);
  EXPECT_TRUE(fs::exists(f.t / "out" / "scan.json"));

  std::vector<std::string> probing = args;
  probing.insert(probing.begin() + 1, "--probe");
  const int probed = run_without_network_sockets(probing);
  ASSERT_TRUE(WIFSIGNALED(probed));
  EXPECT_EQ(WTERMSIG(probed), SIGSYS);
}

#endif  // __linux__

// ---- the window module ---------------------------------------------------------

#ifdef BRIMVALE_WINDOW_MODULE_FILE

// A copy of the program in a folder of its own (<root>/bin), so that the tests
// decide what lies where the program looks for its window module.
struct ProgramCopy {
  TempTree t;
  fs::path bin = t.mkdir("bin");
  fs::path exe = bin / "brimvale";
  fs::path beside = bin / BRIMVALE_WINDOW_MODULE_FILE;
  fs::path installed = (bin / BRIMVALE_MODULEDIR_FROM_BINDIR / BRIMVALE_WINDOW_MODULE_FILE).lexically_normal();
  ProgramCopy() { fs::copy_file(BRIMVALE_EXE, exe); }
  void put(const fs::path& module, const fs::path& where) const {
    fs::create_directories(where.parent_path());
    fs::copy_file(module, where, fs::copy_options::overwrite_existing);
  }
  CliRun run(const std::vector<std::string>& args) const { return run_program(exe, t, args); }
};

TEST(Cli, WindowModuleMissingOrFromAnotherBuildExits101) {
  const std::string prefix = "error while running Brimvale: ";
  const std::string abi = std::to_string(BRIMVALE_WINDOW_ABI);
  {
    ProgramCopy p;
    CliRun r = p.run({});
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.err, prefix + "the window module is missing (looked for " + p.beside.string() + " and " +
                         p.installed.string() + ")\n");
    EXPECT_EQ(r.out, "");
  }
  {
    ProgramCopy p;
    p.put(BRIMVALE_FAKE_WINDOW_OTHER_VERSION, p.beside);
    CliRun r = p.run({});
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.err, prefix + "the window module " + p.beside.string() +
                         " belongs to another build (version 0.0.1-old, window interface " + abi +
                         "; this program: version " + BRIMVALE_VERSION + ", window interface " + abi + ")\n");
  }
  {
    ProgramCopy p;
    p.t.write("bin/" BRIMVALE_WINDOW_MODULE_FILE, "not a shared library\n");
    CliRun r = p.run({});
    EXPECT_EQ(r.code, 101);
    const std::string start = prefix + "cannot load the window module " + p.beside.string() + ": ";
    EXPECT_TRUE(r.err.starts_with(start) && r.err.size() > start.size() + 1) << r.err;
  }
}

TEST(Cli, WindowModuleFoundBesideTheProgramOrInTheInstalledFolder) {
  {
    ProgramCopy p;  // the build folder's layout
    p.put(BRIMVALE_FAKE_WINDOW_GOOD, p.beside);
    CliRun r = p.run({"--automation"});
    EXPECT_EQ(r.code, 42) << r.err;  // the stand-in got exactly the program's arguments
  }
  {
    ProgramCopy p;  // the installed layout; a module beside the program would win
    p.put(BRIMVALE_FAKE_WINDOW_GOOD, p.installed);
    CliRun r = p.run({"--automation"});
    EXPECT_EQ(r.code, 42) << r.err;
    p.put(BRIMVALE_FAKE_WINDOW_OTHER_VERSION, p.beside);
    EXPECT_EQ(p.run({"--automation"}).code, 101);
  }
}

#else

TEST(Cli, BuildWithoutWindowSaysSo) {
  TempTree t;
  CliRun r = run_cli(t, {});
  EXPECT_EQ(r.code, 101);
  std::string err = r.err;  // standard error is text: CR LF on Windows
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  EXPECT_EQ(err, "error while running Brimvale: this build has no desktop window; use `brimvale scan`");
}

#endif  // BRIMVALE_WINDOW_MODULE_FILE

#ifdef __linux__

// The command line never loads the window's libraries: the dynamic loader's
// own list of what it loaded for `--version` and `scan --help`.
TEST(Cli, CommandLineLoadsNoToolkit) {
  TempTree t;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"scan", "--help"}}) {
    CliRun r = run_cli(t, args, "LD_DEBUG=libs ");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "LD_DEBUG had no effect:\n" << r.err;
    for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libglib"}) {
      EXPECT_EQ(r.err.find(lib), std::string::npos) << args[0] << " loaded " << lib;
    }
  }
}

// An ACME client's layout (live/ and archive/cert1..3): the archived copies
// are superseded, --accept-superseded keeps them from failing the run, a
// renewal shows as such against the previous scan of the same request, and
// --keep removes only the scan folders it made.
TEST(Cli, SupersededRenewedAndKeep) {
  TempTree t;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  constexpr std::int64_t kDay = 86400;
  const auto acme = [&](std::uint8_t n, std::int64_t from, std::int64_t to) {
    CertSpec s;
    s.subject = {{"2.5.4.3", "shop.example"}};
    s.dns_sans = {"shop.example", "www.shop.example"};
    s.serial = {0x30, n};
    s.not_before = now + from * kDay;
    s.not_after = now + to * kDay;
    return to_pem(make_cert(s));
  };
  t.write("le/archive/shop/cert1.pem", acme(1, -300, -210));
  t.write("le/archive/shop/cert2.pem", acme(2, -200, 60));
  const std::string tree = (t / "le").string();
  const std::string env = "XDG_DATA_HOME=" + quote((t / "data").string()) + " ";
  const fs::path scans = t / "data" / "Tarnholt" / "Brimvale" / "scans";

  CliRun plain = run_cli(t, {"scan", "--fail-on", "high", tree}, env);
  EXPECT_EQ(plain.code, 1) << plain.out;
  EXPECT_NE(plain.out.find("superseded: 1 (a newer certificate for the same names is in place)\n  shop.example (" +
                           (t / "le/archive/shop/cert1.pem").string() + "): expired "),
            std::string::npos)
      << plain.out;
  EXPECT_NE(plain.out.find("; superseded by shop.example, expires "), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("  high    "), std::string::npos) << "listed as a finding to act on:\n" << plain.out;

  CliRun accepted = run_cli(t, {"scan", "--fail-on", "high", "--accept-superseded", tree}, env);
  EXPECT_EQ(accepted.code, 0) << accepted.out;
  EXPECT_NE(accepted.out.find("accepted by --accept-superseded: 1 (1 high, 0 medium, 0 info)\n"), std::string::npos)
      << accepted.out;
  EXPECT_NE(accepted.out.find("since "), std::string::npos) << "compared with the first scan:\n" << accepted.out;

  // Renewed: cert3 arrives, live/ now points at it.
  t.write("le/archive/shop/cert3.pem", acme(3, -1, 89));
  const fs::path metrics = t / "brimvale.prom";
  CliRun renewed = run_cli(t, {"scan", "--metrics", metrics.string(), tree}, env);
  EXPECT_EQ(renewed.code, 0) << renewed.err;
  EXPECT_NE(renewed.out.find(" UTC: 1 renewed"), std::string::npos) << renewed.out;
  EXPECT_NE(renewed.out.find("  renewed   shop.example, expires "), std::string::npos) << renewed.out;
  EXPECT_NE(read_text(metrics).find("brimvale_changes{change=\"renewed\"} 1\n"), std::string::npos);
  EXPECT_NE(read_text(metrics).find("brimvale_cert_superseded{filepath=\"" +
                                    (t / "le/archive/shop/cert2.pem").string() + "\""),
            std::string::npos);

  // Another request has no previous scan; a named one that is not a scan.json is said, not fatal.
  CliRun other = run_cli(t, {"scan", (t / "le/archive/shop/cert3.pem").string()}, env);
  EXPECT_EQ(other.out.find("since "), std::string::npos) << other.out;
  t.write("bad/scan.json", "{\"scanned_at\": 1, \"certs\": [");
  CliRun bad = run_cli(t, {"scan", "--fail-on", "high", "--since", (t / "bad").string(), "--out", (t / "out").string(),
                           (t / "le/archive/shop/cert3.pem").string()});
  EXPECT_EQ(bad.code, 0) << bad.err;
  EXPECT_NE(bad.out.find("no comparison: " + (t / "bad").string() + ": "), std::string::npos) << bad.out;
  EXPECT_TRUE(fs::exists(t / "out" / "changes.json"));

  // --keep 2 leaves the newest two and whatever it did not make.
  t.write("data/Tarnholt/Brimvale/scans/scan-99/notes.txt", "mine");
  t.write("data/Tarnholt/Brimvale/scans/scan-98-x/scan.json", "{}");
  t.write("data/Tarnholt/Brimvale/scans/elsewhere/scan.json", "{}");
  CliRun kept = run_cli(t, {"scan", "--keep", "2", tree}, env);
  EXPECT_EQ(kept.code, 0) << kept.err;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(scans)) left.insert(e.path().filename().string());
  EXPECT_EQ(left.size(), 5u);  // two kept, and the three Brimvale did not make as they are
  EXPECT_TRUE(left.count("scan-99") && left.count("scan-98-x") && left.count("elsewhere"));
  EXPECT_EQ(run_cli(t, {"scan", "--keep", "2", "--out", (t / "o2").string(), tree}).code, 2);
}

// --accept-superseded accepts where an ignore file does, each counted on its
// own line: a configuration file gives it, the exit status, --quiet and the
// metrics leave the superseded expiry apart, and a run without it names the
// finding where it is.
TEST(Cli, AcceptSupersededCountsAsAccepted) {
  TempTree t;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  constexpr std::int64_t kDay = 86400;
  const auto cert = [&](const char* name, std::uint8_t n, std::int64_t from, std::int64_t to) {
    CertSpec s;
    s.subject = {{"2.5.4.3", name}};
    s.dns_sans = {name};
    s.serial = {0x31, n};
    s.not_before = now + from * kDay;
    s.not_after = now + to * kDay;
    return make_cert(s);
  };
  const auto superseded = cert("shop.example", 1, -300, -210);
  const auto old = cert("old.example", 2, -300, -200);
  t.write("tls/archive/cert1.pem", to_pem(superseded));
  t.write("tls/archive/cert2.pem", to_pem(cert("shop.example", 3, -20, 200)));
  t.write("tls/old.pem", to_pem(old));
  const std::string superseded_fp = fingerprint_of(superseded);
  t.write("accepted", fingerprint_of(old) + " expired\n");
  const std::string accepted = (t / "accepted").string();
  const std::string conf = t.write("scan.conf", "path = " + (t / "tls").string() + "\nignore = " + accepted +
                                                    "\naccept-superseded = yes\nfail-on = high\n")
                               .string();
  const fs::path metrics = t / "brimvale.prom";
  const std::string out = (t / "out").string();

  CliRun both = run_cli(t, {"scan", "--config", conf, "--metrics", metrics.string(), "--out", out});
  EXPECT_EQ(both.code, 0) << both.out << both.err;
  EXPECT_NE(both.out.find("accepted by " + accepted + ": 1 (1 high, 0 medium, 0 info)\n"), std::string::npos)
      << both.out;
  EXPECT_NE(both.out.find("accepted by --accept-superseded: 1 (1 high, 0 medium, 0 info)\n"), std::string::npos)
      << both.out;
  EXPECT_NE(both.out.find("superseded: 1 "), std::string::npos) << both.out;
  const std::string text = read_text(metrics);
  EXPECT_NE(text.find("brimvale_findings{severity=\"high\",kind=\"expired\",accepted=\"true\"} 2\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("brimvale_cert_accepted{fingerprint=\"" + superseded_fp + "\",kind=\"expired\"} 1\n"),
            std::string::npos)
      << text;

  CliRun quiet = run_cli(t, {"scan", "--config", conf, "--quiet", "--out", out});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");

  // Without it the superseded expiry fails the run, and its line says where.
  CliRun without =
      run_cli(t, {"scan", "--quiet", "--fail-on", "high", "--ignore", accepted, "--out", out, (t / "tls").string()});
  EXPECT_EQ(without.code, 1) << without.err;
  EXPECT_TRUE(without.out.starts_with("  high    shop.example: expired ")) << without.out;
  EXPECT_TRUE(without.out.ends_with(" \xE2\x80\x94 " + (t / "tls/archive/cert1.pem").string() + "\n")) << without.out;
  EXPECT_EQ(std::count(without.out.begin(), without.out.end(), '\n'), 1) << without.out;
}

#endif

}  // namespace
}  // namespace brimvale
