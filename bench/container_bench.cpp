// read_container on a large PEM bundle, and on a file without any certificate
// next to a plain read of the same file: the scan of certificate-free text
// should cost little more than reading it.
#include <benchmark/benchmark.h>

#include <string>

#include "brimvale/read/container.h"
#include "brimvale/walk/file_io.h"
#include "temp_tree.h"
#include "test_certs.h"

namespace {

namespace fs = std::filesystem;
using brimvale::testing::TempTree;

// Benchmarks read_container on a 200-certificate PEM bundle and on 60 KB of certificate-free text,
// and times a plain read_file_limited of the same text for comparison. tree() holds one temporary
// tree for the whole run, and each input file is written into it once, on first use, through a
// function-local static, so no file writing falls inside a timed loop. Every benchmark reports
// bytes per second from the file size; the bundle benchmark also reports certificates per second
// and fails when the count read is not 200.
const TempTree& tree() {
  static const TempTree t;
  return t;
}

const fs::path& bundle_file() {
  static const fs::path p = [] {
    std::string pem;
    for (int i = 0; i < 200; ++i) {
      brimvale::testing::CertSpec spec;
      spec.subject = {{"2.5.4.3", "host" + std::to_string(i) + ".example"}};
      // Two serial bytes, 1 + i / 256 and i % 256, keep every serial distinct: i = 199 gives {1,
      // 199}.
      spec.serial = {static_cast<std::uint8_t>(1 + i / 256), static_cast<std::uint8_t>(i % 256)};
      spec.dns_sans = {"host" + std::to_string(i) + ".example", "www.host" + std::to_string(i) + ".example"};
      // A text line before each block, so the reader must also skip text between PEM blocks.
      pem +=
          "# certificate " + std::to_string(i) + "\n" + brimvale::testing::to_pem(brimvale::testing::make_cert(spec));
    }
    return tree().write("bundle.pem", pem);
  }();
  return p;
}

// About 60 KB of log-like text with dashes but no PEM block.
const fs::path& text_file() {
  static const fs::path p = [] {
    std::string text;
    // Lines are added until the text reaches 60 KiB; each holds runs of dashes but never a BEGIN
    // line.
    for (int i = 0; text.size() < 60 * 1024; ++i) {
      text += "2026-01-01 12:00:" + std::to_string(i % 60) + " worker " + std::to_string(i % 7) +
              " ----- request handled in 12 ms, status 200, bytes 5120 -----\n";
    }
    return tree().write("service.log", text);
  }();
  return p;
}

void BM_ReadContainer_PemBundle200(benchmark::State& state) {
  const fs::path& p = bundle_file();
  std::size_t certs = 0;
  for (auto _ : state) {
    auto out = brimvale::read_container(p, {});
    certs = out.certs.size();
    benchmark::DoNotOptimize(out);
  }
  // Checked once after the loop, on the count from the last iteration.
  if (certs != 200) state.SkipWithError("bundle did not yield 200 certificates");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 200));
}
BENCHMARK(BM_ReadContainer_PemBundle200);

void BM_ReadContainer_Text60K(benchmark::State& state) {
  const fs::path& p = text_file();
  for (auto _ : state) {
    auto out = brimvale::read_container(p, {});
    // Checked in every iteration, so any certificate or finding from the text ends the benchmark
    // with an error.
    if (!out.certs.empty() || !out.findings.empty()) state.SkipWithError("text file yielded something");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}
BENCHMARK(BM_ReadContainer_Text60K);

void BM_PlainRead_Text60K(benchmark::State& state) {
  const fs::path& p = text_file();
  for (auto _ : state) {
    // The same file read with the MAX_FILE_BYTES limit, as the baseline that read_container's text
    // scan is compared against.
    auto data = brimvale::read_file_limited(p, brimvale::MAX_FILE_BYTES);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}
BENCHMARK(BM_PlainRead_Text60K);

}  // namespace
