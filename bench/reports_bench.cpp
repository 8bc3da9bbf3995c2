// Rendering the three report files of a very large scan: 100,000 certificates
// (two locations and two SANs each) and 100,000 findings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "brimvale/judge/findings.h"
#include "brimvale/report/records_json.h"
#include "brimvale/report/report_html.h"
#include "brimvale/report/reports.h"

namespace brimvale {
namespace {

// A fixed clock in seconds since the epoch, so every run builds the same data and the findings do
// not depend on when the benchmark runs.
constexpr std::int64_t kNow = 1750000000;
constexpr int kCount = 100000;

// Built once on the first call through a function-local static, so all benchmarks share one result
// and building it never falls inside a timed loop.
const ScanResult& large_result() {
  static const ScanResult r = [] {
    ScanResult out;
    out.scanned_at = kNow;
    out.sources = {"C:\\Users\\alice\\certs", "D:\\srv\\tls", "Windows certificate stores"};
    out.certs.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
      const std::string n = std::to_string(i);
      CertRecord c;
      // 64 characters: 58 letters a, then the index padded with zeros to six digits, so i = 42
      // ends in 000042; the min keeps the pad length from wrapping below zero.
      c.fingerprint = std::string(58, 'a') + std::string(6 - std::min<std::size_t>(6, n.size()), '0') + n;
      c.subject = "C=DE, O=Example Services GmbH, OU=Platform, CN=service-" + n + ".internal.example.com";
      c.issuer = "C=DE, O=Example Services GmbH, CN=Example Issuing CA 2";
      c.common_name = "service-" + n + ".internal.example.com";
      c.serial = "4F:2A:91:0C:" + n;
      c.not_before = kNow - 300LL * 86400 + i;
      // Expiry moves one minute per index: i = 0 expired 30 days before kNow, i = 43200 expires
      // exactly at kNow, and the last index lies about 39 days after it.
      c.not_after = kNow - 30LL * 86400 + i * 60LL;
      c.sig_alg = i % 10 == 0 ? "SHA1-RSA" : "SHA256-RSA";
      c.key_alg = "RSA-2048";
      c.key_bits = 2048;
      c.sans = {c.common_name, "*.svc-" + n + ".example.com"};
      // Paths containing & and angle brackets, characters an HTML page must escape.
      c.locations = {"C:\\Users\\alice\\certs\\deploy\\" + n + "\\server & <chain>.pem", "store:LocalMachine\\My"};
      out.certs.push_back(std::move(c));
    }
    // resize leaves exactly kCount findings, cutting extra ones or adding default ones; the counts
    // come from a second full call, so they describe every computed finding rather than the
    // resized list.
    out.findings = compute_findings(out.certs, {}, kNow, {}).findings;
    out.findings.resize(kCount);
    out.counts = compute_findings(out.certs, {}, kNow, {}).counts;
    return out;
  }();
  return r;
}

void BM_RenderJson(benchmark::State& state) {
  const ScanResult& r = large_result();
  for (auto _ : state) benchmark::DoNotOptimize(render_json_dump(r));
}

void BM_RenderCsv(benchmark::State& state) {
  const ScanResult& r = large_result();
  for (auto _ : state) benchmark::DoNotOptimize(render_csv_inventory(r));
}

void BM_RenderHtml(benchmark::State& state) {
  const ScanResult& r = large_result();
  for (auto _ : state) benchmark::DoNotOptimize(render_html_report(r));
}

void BM_RenderAllThree(benchmark::State& state) {
  const ScanResult& r = large_result();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = render_json_dump(r);
    const std::string csv = render_csv_inventory(r);
    const std::string html = render_html_report(r);
    bytes = json.size() + csv.size() + html.size();
    benchmark::DoNotOptimize(bytes);
  }
  // Sizes from the last iteration, in decimal megabytes.
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ComputeFindings(benchmark::State& state) {
  const ScanResult& r = large_result();
  const std::vector<std::string> hosts = {"www.example.com", "api.svc-7.example.com", "missing.example.org"};
  for (auto _ : state) benchmark::DoNotOptimize(compute_findings(r.certs, hosts, kNow, {}));
}

BENCHMARK(BM_RenderJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAllThree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeFindings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brimvale
