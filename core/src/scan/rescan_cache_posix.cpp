#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "brimvale/base/os_error.h"
#include "scan/rescan_cache_platform.h"

namespace brimvale {

namespace {

// The folder of the last file looked up on this thread, kept open: the files
// of a folder come one after the other, and a lookup of the name alone spares
// the kernel the walk down the whole path.
// Held for one cache's scan only (a folder renamed between two scans must
// not stand in for the one now at its path).
struct StampFolder {
  std::string path;
  int fd = -1;
  std::uint64_t scan = 0;
  ~StampFolder() {
    if (fd >= 0) ::close(fd);
  }
};
thread_local StampFolder stamp_folder;

// stat(2) of `path`, following links.
int stat_in_folder(const std::string& path, struct stat& st) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return ::stat(path.c_str(), &st);
  const std::uint64_t scan = rescan::cache_generation();
  if (stamp_folder.fd < 0 || stamp_folder.scan != scan || stamp_folder.path.size() != slash ||
      path.compare(0, slash, stamp_folder.path) != 0) {
    stamp_folder.scan = scan;
    if (stamp_folder.fd >= 0) ::close(stamp_folder.fd);
    stamp_folder.path.assign(path, 0, slash);
    stamp_folder.fd = ::open(stamp_folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (stamp_folder.fd < 0) {
      stamp_folder.path.clear();
      return ::stat(path.c_str(), &st);
    }
  }
  return ::fstatat(stamp_folder.fd, path.c_str() + slash + 1, &st, 0);
}

}  // namespace

std::optional<FileStamp> RescanCache::file_stamp(const string_type& path) {
  struct stat st;
  if (stat_in_folder(path, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.mode = static_cast<std::uint32_t>(st.st_mode);
  return s;
}

namespace rescan {

CacheFileRead read_cache_file(const std::filesystem::path& file, std::uint64_t limit) {
  CacheFileRead r;
  // O_NOFOLLOW: a link put in its place is not followed elsewhere;
  // O_NONBLOCK: a FIFO put in its place does not hold the scan up.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) {
      r.missing = true;
    } else if (errno == ELOOP) {
      r.problem = "it is a symbolic link";
    } else {
      r.problem = "cannot read it: " + os_error_message(errno);
    }
    return r;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    r.problem = "cannot read it: " + os_error_message(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r.problem = "it is not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    r.problem = "it is larger than " + std::to_string(limit >> 20) + " MiB";
  } else {
    // Read to its end, never past the limit, whatever its size said.
    try {
      r.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
      std::size_t used = 0;
      for (;;) {
        if (used == r.bytes.size()) {
          if (used > limit) break;
          r.bytes.resize(std::min<std::uint64_t>(limit + 1, used * 2 + 4096));
        }
        const ssize_t n = ::read(fd, r.bytes.data() + used, r.bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          r.problem = "cannot read it: " + os_error_message(errno);
          break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
      }
      r.bytes.resize(used);
      if (r.problem.empty() && used > limit) r.problem = "it is larger than " + std::to_string(limit >> 20) + " MiB";
    } catch (const std::bad_alloc&) {
      r.problem = "cannot read it: out of memory";
    }
    if (!r.problem.empty()) r.bytes = {};
  }
  ::close(fd);
  return r;
}

Salt random_salt() {
  Salt s{};
  if (RAND_bytes(s.data(), static_cast<int>(s.size())) != 1) {
    // The salt only keeps equal password lists from looking equal across
    // cache files; the system's source does as well.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::read(fd, s.data(), s.size());
      ::close(fd);
    }
  }
  return s;
}

std::string crypto_library_version() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace rescan
}  // namespace brimvale
