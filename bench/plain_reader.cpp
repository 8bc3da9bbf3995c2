// The baseline for the scan benchmark: lists every file below the given
// folders, then reads each one whole on all cores and searches it for the
// PEM marker. Prints the number of files, bytes and files with a marker.
// With --stat-only it only looks each file up (stat) on all cores: the floor
// of a rescan that reads nothing.
//
//   plain_reader [--stat-only] DIR...

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brimvale/walk/walk.h"

int main(int argc, char** argv) {
  std::vector<std::string> files;
  const bool stat_only = argc > 1 && std::strcmp(argv[1], "--stat-only") == 0;
  for (int i = stat_only ? 2 : 1; i < argc; ++i) brimvale::walk_native(argv[i], files);

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0}, marked{0};
  auto work = [&] {
    std::vector<char> buf;
    constexpr std::string_view kMarker = "-----BEGIN CERTIFICATE-----";
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      if (stat_only) {
        struct stat st;
        if (stat(files[i].c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
        continue;
      }
      int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      if (fstat(fd, &st) == 0) {
        buf.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < buf.size()) {
          ssize_t n = read(fd, buf.data() + got, buf.size() - got);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        bytes += got;
        if (std::string_view(buf.data(), got).find(kMarker) != std::string_view::npos) ++marked;
      }
      close(fd);
    }
  };
  unsigned n = std::thread::hardware_concurrency();
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < (n ? n : 1); ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  std::printf("%zu files, %.1f MB, %llu with a PEM marker\n", files.size(), static_cast<double>(bytes.load()) / 1e6,
              static_cast<unsigned long long>(marked.load()));
  return 0;
}
