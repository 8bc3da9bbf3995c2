/*
 * POSIX side of staged writes. A temporary file named from the target, the process ID and a
 * counter is created exclusively, then written, fsynced and closed. rename then moves it over the
 * target, and the parent folder is fsynced so the rename itself is on disk. Folder creation here
 * reports errno values through os_error_message.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "brimvale/base/os_error.h"
#include "brimvale/report/atomic_write.h"
#include "report/atomic_write_platform.h"

namespace brimvale {

namespace {

Error os_error(int code) { return Error{os_error_message(code), {}}; }

// Creates a fresh temporary file beside `path`; returns its descriptor or -1
// with errno set.
int create_temp(const std::filesystem::path& path, std::string& temp_name) {
  // Shared by all calls and threads, so concurrent writers in one process draw different numbers;
  // the PID in the name keeps processes apart.
  static std::atomic<unsigned> counter{0};
  const std::string base = path.native() + ".tmp-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_name = base + std::to_string(counter.fetch_add(1));
    // O_EXCL makes a taken name fail with EEXIST, for example a leftover from an earlier process
    // with the same PID. Only that error moves on to the next number, for up to 100 names.
    const int fd = ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal interrupting the write only retries it. Any other error stops the loop with errno
      // left for the caller.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced is no
// reason to fail a write that has already succeeded.
void sync_folder(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace detail {

Result<std::filesystem::path> write_temp_file(const std::filesystem::path& path, std::string_view data) {
  std::string temp;
  const int fd = create_temp(path, temp);
  if (fd < 0) return os_error(errno);

  int err = 0;
  if (!write_all(fd, data) || ::fsync(fd) != 0) err = errno;
  // A close error counts only when nothing failed before, so the first error is the one reported.
  // EINTR from close is not treated as a failure.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return os_error(err);
  }
  return std::filesystem::path(std::move(temp));
}

Status replace_file(const std::filesystem::path& temp, const std::filesystem::path& path) {
  if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno);
  sync_folder(path);
  return ok_status();
}

void remove_temp_file(const std::filesystem::path& temp) { ::unlink(temp.c_str()); }

}  // namespace detail

Status create_folder_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return os_error(ec.value());  // errno values on POSIX
  return ok_status();
}

Result<bool> create_new_folder(const std::filesystem::path& folder) {
  // Returns true when this call made the folder and false when the name already exists, folder or
  // not.
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  return os_error(errno);
}

}  // namespace brimvale
