// Test-only: a fresh temporary folder, removed with everything below it, and
// small helpers to fill it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace brimvale::testing {

class TempTree {
 public:
  TempTree() {
    static std::atomic<unsigned> counter{0};
    // Tests run in parallel processes: clock, a random number and a counter
    // keep the names apart; create_directory tells if one is taken anyway.
    static const unsigned salt = std::random_device{}();
    for (;;) {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      root_ = std::filesystem::temp_directory_path() /
              ("brimvale-test-" + std::to_string(stamp) + "-" + std::to_string(salt) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directories(root_)) break;
    }
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Paths below the root use the platform's separator, as the folder walk
  // produces them ("a/b" is a\b on Windows).
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / preferred(rel); }

  // Writes a file (parents created) and returns its path.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const {
    const std::filesystem::path p = root_ / preferred(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }
  std::filesystem::path write(const std::filesystem::path& rel, std::span<const std::uint8_t> content) const {
    return write(rel, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

  std::filesystem::path mkdir(const std::filesystem::path& rel) const {
    const std::filesystem::path p = root_ / preferred(rel);
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  static std::filesystem::path preferred(std::filesystem::path rel) { return rel.make_preferred(); }

  std::filesystem::path root_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace brimvale::testing
