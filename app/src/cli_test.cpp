// Runs the built program and checks what a user or a script sees: exit codes,
// messages, the written reports and the metrics file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_read.h"
#include "temp_tree.h"
#include "test_certs.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace brimvale {
namespace {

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

// env: "NAME=value " prefixes (POSIX shells only).
CliRun run_cli(const TempTree& t, const std::vector<std::string>& args, const std::string& env = "") {
  const fs::path out = t / "stdout.txt", err = t / "stderr.txt";
  std::string cmd = env + quote(BRIMVALE_EXE);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " <" +
#ifdef _WIN32
         std::string("NUL");
#else
         std::string("/dev/null");
#endif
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

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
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
  for (const char* opt : {"--stores", "--hostname", "--hostnames-file", "--pfx-password", "--pfx-password-file",
                          "--out", "--json", "--metrics", "--fail-on", "--quiet", "process list"}) {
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
      {{"scan", "--out", out}, "add at least one folder, or include the Windows certificate stores"},
      {{"scan", "--out", out, f.certs.string(), (f.t / "missing").string(), (f.t / "missing2").string()},
       "path does not exist: " + (f.t / "missing").string()},
      {{"scan", "--out", out, ""}, "path does not exist: "},
      {{"scan", "--bogus", f.certs.string()}, "unknown option '--bogus'"},
      {{"scan", f.certs.string(), "--out"}, "option --out needs a value"},
      {{"scan", "--fail-on", "urgent", f.certs.string()}, "--fail-on takes high, medium or info"},
      {{"scan", "--stores=yes"}, "option --stores takes no value"},
      {{"scan", "--pfx-password-file", (f.t / "no-such-file").string(), f.certs.string()}, "cannot read password file"},
  };
  for (const auto& c : cases) {
    CliRun r = run_cli(f.t, c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
  }
  EXPECT_FALSE(fs::exists(out));
}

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

TEST(Cli, UnwritableOutputExitsThree) {
  Fixture f;
  const fs::path blocker = f.t.write("blocker", "a file, not a folder");
  CliRun r = run_cli(f.t, {"scan", "--out", (blocker / "sub").string(), f.certs.string()});
  EXPECT_EQ(r.code, 3);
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
    if (s.name == "brimvale_findings") singles["findings_" + s.labels.at("severity")] = s.value;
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
  f.t.write("stores/CurrentUser/Root/root.pem", read_text(f.certs / "old.pem"));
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
  EXPECT_NE(r.out.find("store:CurrentUser\\\\Root"), std::string::npos);
  EXPECT_NE(r.out.find("\"Windows certificate stores\""), std::string::npos);
}

#endif  // _WIN32

}  // namespace
}  // namespace brimvale
