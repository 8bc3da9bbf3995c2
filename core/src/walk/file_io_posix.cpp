#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include "brimvale/base/os_error.h"
#include "brimvale/walk/file_io.h"

namespace brimvale {
namespace {

Error os_error(int code) { return Error{os_error_message(code), {}}; }

// Closes the descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads fd from where it stands into buf, never more than limit + 1 bytes: one
// byte past the limit is enough to tell that the file grew beyond it. `size`
// is the file's size when it was opened: room for one byte more is made at
// once, so that a file that grew since shows it, and a read that ends at that
// size short of the room it asked for ends the file (a regular file answers a
// read short only at its end), sparing a second read.
Result<std::size_t> read_up_to_limit(int fd, std::uint64_t size, std::uint64_t limit, std::vector<std::uint8_t>& buf) {
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::size_t used = 0;
  try {
    const std::uint64_t want = size < cap ? size + 1 : cap;
    if (buf.size() < want) buf.resize(static_cast<std::size_t>(want));
    for (;;) {
      std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap));
      if (used == end) {
        if (used >= cap) break;
        const std::uint64_t grown = std::min<std::uint64_t>(cap, std::max<std::uint64_t>(buf.size() * 2, 4096));
        buf.resize(static_cast<std::size_t>(grown));
        end = buf.size();
      }
      const ssize_t n = ::read(fd, buf.data() + used, end - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      if (used == size && static_cast<std::size_t>(n) < end - (used - static_cast<std::size_t>(n))) break;
    }
  } catch (const std::bad_alloc&) {
    return Error{"out of memory", {}};
  }
  return used;
}

}  // namespace

Result<std::uint64_t> file_size(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return os_error(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> read_file_into(const std::filesystem::path& p, std::uint64_t limit,
                                   std::vector<std::uint8_t>& buf) {
  // O_NONBLOCK: if a FIFO or device took the place of the file since it was
  // listed, the open must not wait for a writer (or a modem line).
  Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);

  struct stat st;
  std::uint64_t hint = 0;
  if (::fstat(fd.get(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file", {}};
    hint = static_cast<std::uint64_t>(st.st_size);
  }

  return read_up_to_limit(fd.get(), hint, limit, buf);
}

namespace {

// The folder of the files this thread read last, kept open so that each
// further file of it is opened relative to it: a lookup of the file's own name
// in place of every component of its path. Files come folder by folder from
// the walk, so a scan opens each folder about once per run of its files.
struct OpenFolder {
  std::string path;
  int fd = -1;
  ~OpenFolder() { forget(); }
  void forget() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    path.clear();
  }
};
thread_local OpenFolder open_folder;

// Opens p as open(2) would, relative to its folder's descriptor when that can
// be had; the folder part is looked up as before, only once. Sets `dir` and
// `name` for a later fstatat of the same file.
int open_in_folder(const std::string& p, int flags, int& dir, const char*& name) {
  dir = AT_FDCWD;
  name = p.c_str();
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash + 1 == p.size()) return ::open(p.c_str(), flags);
  const std::size_t folder_size = slash == 0 ? 1 : slash;  // "/name": the root
  if (open_folder.fd < 0 || open_folder.path.size() != folder_size ||
      p.compare(0, folder_size, open_folder.path) != 0) {
    open_folder.forget();
    std::string folder = p.substr(0, folder_size);
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ::open(p.c_str(), flags);  // the whole path gives the error
    open_folder.fd = fd;
    open_folder.path = std::move(folder);
  }
  dir = open_folder.fd;
  name = p.c_str() + slash + 1;
  return ::openat(dir, name, flags);
}

}  // namespace

void forget_open_folder() { open_folder.forget(); }

Result<FileRead> read_regular_file(const std::string& p, std::uint64_t limit, std::vector<std::uint8_t>& buf) {
  int dir = AT_FDCWD;
  const char* name = nullptr;
  // O_NONBLOCK: if a FIFO or device took the place of the file since it was
  // listed, the open must not wait for a writer (or a modem line).
  Fd fd(open_in_folder(p, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, dir, name));
  if (fd.get() < 0) {
    const int open_err = errno;
    // A file too large to be read needs no read access to be judged so.
    struct stat st;
    if (::fstatat(dir, name, &st, 0) != 0) return os_error(errno);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return FileRead{0, true, std::nullopt};
    return os_error(open_err);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file", {}};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return FileRead{0, true, std::nullopt};

  Result<std::size_t> used = read_up_to_limit(fd.get(), size, limit, buf);
  if (!used.ok()) return used.error();
  return FileRead{used.value(), used.value() > limit, static_cast<std::uint32_t>(st.st_mode & 07777)};
}

Result<std::vector<std::uint8_t>> read_stream_limited(const std::filesystem::path& p, std::uint64_t limit) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return os_error(EISDIR);

  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> data;
  try {
    while (data.size() < cap) {
      const std::size_t used = data.size();
      const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(cap - used, 65536));
      data.resize(used + room);
      const ssize_t n = ::read(fd.get(), data.data() + used, room);
      if (n < 0 && errno == EINTR) {
        data.resize(used);
        continue;
      }
      if (n < 0) return os_error(errno);
      data.resize(used + static_cast<std::size_t>(n));
      if (n == 0) break;
    }
  } catch (const std::bad_alloc&) {
    return Error{"out of memory", {}};
  }
  return data;
}

}  // namespace brimvale
