// read_container on hostile text for certificates embedded in it, with
// all_formats (the search for values and escaped blocks) and without (the
// read and the PEM scan alone): the search should cost about as much as
// reading the file.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "brimvale/read/container.h"
#include "temp_tree.h"

namespace {

namespace fs = std::filesystem;
using brimvale::testing::TempTree;

const TempTree& tree() {
  static const TempTree t;
  return t;
}

constexpr std::size_t kSize = 8u << 20;
const std::string kMarker = "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t";

// Lines of values that start like a certificate and go on with garbage.
const fs::path& garbage_values() {
  static const fs::path p = [] {
    std::mt19937 rng(3);
    const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    while (text.size() < kSize) {
      text += "  key: " + kMarker;
      for (int i = 0; i < 200; ++i) text += symbols[rng() % 64];
      text += "\n";
    }
    return tree().write("garbage.yaml", text);
  }();
  return p;
}

// One value of megabytes, markers all along.
const fs::path& one_value() {
  static const fs::path p = [] {
    std::string text = "blob: ";
    while (text.size() < kSize) text += kMarker;
    return tree().write("one-value.txt", text);
  }();
  return p;
}

// Megabytes of lone lines at one indentation, each holding a marker.
const fs::path& folded_lines() {
  static const fs::path p = [] {
    std::string text = "data: |\n";
    while (text.size() < kSize) text += "  " + kMarker + kMarker + "\n";
    return tree().write("folded.yaml", text);
  }();
  return p;
}

// An escaped block in a string that never ends, and escaped begin markers
// over and over without an end.
const fs::path& endless_string() {
  static const fs::path p = [] {
    std::string text = "{\"cert\": \"";
    while (text.size() < kSize) text += "-----BEGIN CERTIFICATE-----\\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCg\\n";
    return tree().write("endless.json", text);
  }();
  return p;
}

// Mappings nested thousands deep.
const fs::path& deep_yaml() {
  static const fs::path p = [] {
    std::string text, indent;
    for (int depth = 0; text.size() < kSize; ++depth, indent += " ") {
      text += indent + "k" + std::to_string(depth) + ": " + kMarker.substr(0, depth % 40) + "\n";
    }
    return tree().write("deep.yaml", text);
  }();
  return p;
}

// Source-like text holding no marker.
const fs::path& plain_text() {
  static const fs::path p = [] {
    std::string text;
    for (int i = 0; text.size() < kSize; ++i) {
      text += "  for (int i = 0; i < n; ++i) total += values[i] * " + std::to_string(i % 97) + ";  // LS0 tLS1\n";
    }
    return tree().write("plain.cpp", text);
  }();
  return p;
}

template <const fs::path& (*File)()>
void BM_Read(benchmark::State& state) {
  const fs::path& p = File();
  const bool all_formats = state.range(0) != 0;
  for (auto _ : state) {
    auto out = brimvale::read_container(p, {}, all_formats);
    if (!out.certs.empty() || !out.findings.empty()) state.SkipWithError("hostile text gave a certificate or finding");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(p)));
}

BENCHMARK(BM_Read<garbage_values>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<one_value>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<folded_lines>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<endless_string>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<deep_yaml>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<plain_text>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
