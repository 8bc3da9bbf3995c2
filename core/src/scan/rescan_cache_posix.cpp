#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "brimvale/base/os_error.h"
#include "report/atomic_write_platform.h"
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

namespace {

class PosixCacheFileIn final : public CacheFileIn {
 public:
  PosixCacheFileIn(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixCacheFileIn() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t at, char* out, std::size_t n) const override {
    if (at > size_ || n > size_ - at) return false;
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      at += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

std::string temp_name(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  return file.native() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// The next cache file. Where the system allows, it has no name until
// commit() (O_TMPFILE): a scan that is killed leaves nothing behind.
class PosixCacheFileOut final : public CacheFileOut {
 public:
  PosixCacheFileOut(int fd, std::filesystem::path temp, std::filesystem::path file)
      : fd_(fd), temp_(std::move(temp)), file_(std::move(file)) {}
  ~PosixCacheFileOut() override {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  Status commit() override {
    int err = 0;
    if (::fsync(fd_) != 0) err = errno;
    if (err == 0 && temp_.empty()) err = give_name();
    if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
    fd_ = -1;
    if (err != 0) return Error{os_error_message(err), {}};
    if (Status replaced = detail::replace_file(temp_, file_); !replaced.ok()) return replaced;
    temp_.clear();
    return ok_status();
  }

 private:
  // A name beside the cache file for the unnamed file; 0 or errno.
  int give_name() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temp_name(file_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int fd_;
  std::filesystem::path temp_;  // empty while it has no name
  std::filesystem::path file_;
};

}  // namespace

CacheFileOpen open_cache_file(const std::filesystem::path& file, std::uint64_t limit) {
  CacheFileOpen r;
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
    r.file = std::make_unique<PosixCacheFileIn>(fd, static_cast<std::uint64_t>(st.st_size));
    return r;
  }
  ::close(fd);
  return r;
}

Result<std::unique_ptr<CacheFileOut>> create_cache_file(const std::filesystem::path& file) {
  // Only its owner reads it: it lists the names of the files scanned.
#ifdef O_TMPFILE
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) return std::unique_ptr<CacheFileOut>(std::make_unique<PosixCacheFileOut>(unnamed, "", file));
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name(file);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::unique_ptr<CacheFileOut>(std::make_unique<PosixCacheFileOut>(fd, temp, file));
    if (errno != EEXIST) break;
  }
  return Error{os_error_message(errno), {}};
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
