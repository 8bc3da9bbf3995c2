// Comparing two scans of many certificates: an earlier scan.json of N
// certificates read back, compared with a scan of N (most the same, some
// gone, new, renewed or moved), and changes.json rendered, as a scan does
// after its own work. Prints the time and how far the peak memory grew beyond
// the scan's own, and exits 1 when either is over its limit.
//
//   compare_scans [--certs 200000]
//
// The earlier scan.json is written by a child process, so that its records
// never count toward this process's peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "brimvale/judge/findings.h"
#include "brimvale/report/changes.h"
#include "brimvale/report/records_json.h"
#include "brimvale/report/scan_json_read.h"

namespace {

using namespace brimvale;

constexpr std::int64_t kNow = 1797000000;
constexpr double kLimitSeconds = 1.0;
constexpr double kLimitMegabytes = 300.0;

// Certificate i of a scan: a host name of its own, two locations, expiring
// over the next few years. In the later scan every 50th is gone, every 50th
// (another) renewed: the same names, a later start and expiry, a new file.
CertRecord cert(int i, bool renewed) {
  const std::string n = std::to_string(i);
  CertRecord c;
  c.common_name = "service-" + n + ".internal.example.com";
  c.subject = "O=Example Services, CN=" + c.common_name;
  c.issuer = "O=Example Services, CN=Example Issuing CA 2";
  c.issuer_label = "Example Issuing CA 2";
  c.serial = "4f:2a:" + n;
  c.not_before = kNow - 300LL * 86400 + i + (renewed ? 200LL * 86400 : 0);
  c.not_after = kNow - 20LL * 86400 + i * 600LL + (renewed ? 400LL * 86400 : 0);
  c.sig_alg = "SHA256-RSA";
  c.key_alg = "RSA-2048";
  c.key_bits = 2048;
  c.sans = {c.common_name};
  char fp[65];
  std::snprintf(fp, sizeof fp, "%056x%08x", renewed ? 1 : 0, static_cast<unsigned>(i));
  c.fingerprint = fp;
  c.locations = {"/srv/tls/" + n + (renewed ? "/cert-new.pem" : "/cert.pem"), "/backup/tls/" + n + "/cert.pem"};
  return c;
}

ScanResult scan(int count, bool later) {
  ScanResult r;
  r.scanned_at = later ? kNow + 86400 : kNow;
  r.sources = {"/srv/tls", "/backup/tls"};
  r.certs.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (later && i % 50 == 7) continue;                           // gone
    if (later && i % 50 == 11) r.certs.push_back(cert(i, true));  // renewed beside the old one
    CertRecord c = cert(i, false);
    if (later && i % 50 == 13) c.locations.push_back("/opt/app/" + std::to_string(i) + ".pem");  // moved
    r.certs.push_back(std::move(c));
  }
  if (later) {
    for (int i = count; i < count + count / 50; ++i) r.certs.push_back(cert(i, false));  // new
  }
  FindingsOutcome f = compute_findings(r.certs, {}, r.scanned_at, {});
  r.findings = std::move(f.findings);
  r.counts = f.counts;
  return r;
}

// Processor time of this process so far (user and system), which a loaded
// machine does not stretch as it does the wall-clock time.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double peak_megabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--certs" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: compare_scans [--certs N]\n");
      return 2;
    }
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("compare-scans-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path previous_json = dir / "scan.json";

  const pid_t child = fork();
  if (child == 0) {
    std::ofstream(previous_json, std::ios::binary) << render_json_dump(scan(count, false));
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  const ScanResult current = scan(count, true);
  const double before = peak_megabytes();
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  Result<EarlierScan> previous = read_scan_json_file(previous_json);
  if (!previous.ok()) {
    std::fprintf(stderr, "compare_scans: %s\n", previous.error().message.c_str());
    return 1;
  }
  const double read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ChangesFile file;
  file.request = "bench";
  file.previous = previous_json.string();
  file.changes = compare_scans(*previous, current);
  const double compare_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - read_seconds;
  const std::string rendered = render_changes_json(file);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  const double grown = peak_megabytes() - before;
  std::printf("changes.json %.1f MB\n", static_cast<double>(rendered.size()) / 1e6);
  const auto json_bytes = std::filesystem::file_size(previous_json);
  std::filesystem::remove_all(dir);

  const ChangeCounts& n = file.changes->counts;
  std::printf("earlier scan %d certificates (scan.json %.1f MB), this scan %zu\n", count,
              static_cast<double>(json_bytes) / 1e6, current.certs.size());
  std::printf("changes: %llu new, %llu renewed, %llu gone, %llu moved, %llu findings raised, %llu resolved\n",
              static_cast<unsigned long long>(n.new_certs), static_cast<unsigned long long>(n.renewed),
              static_cast<unsigned long long>(n.gone), static_cast<unsigned long long>(n.moved),
              static_cast<unsigned long long>(n.findings_raised), static_cast<unsigned long long>(n.findings_resolved));
  std::printf("read %.3f s, compare %.3f s, render %.3f s\n", read_seconds, compare_seconds,
              seconds - read_seconds - compare_seconds);
  std::printf("processor time of read, compare and render: %.3f s\n", cpu);
  std::printf("read, compare and render: %.3f s (limit %.1f s); peak memory grew by %.1f MB (limit %.0f MB)\n", seconds,
              kLimitSeconds, grown, kLimitMegabytes);
  return seconds <= kLimitSeconds && grown <= kLimitMegabytes ? 0 : 1;
}
