// Whole-file reads on Windows. Files are opened sharing read, write and
// delete, so that a file another program holds open can still be read and the
// scan never stands in the way of that program.
#include <windows.h>

#include <algorithm>
#include <new>

#include "brimvale/base/os_error.h"
#include "brimvale/walk/file_io.h"

namespace brimvale {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error last_error() { return Error{os_error_message(static_cast<int>(GetLastError())), {}}; }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::uint64_t> file_size(const std::filesystem::path& p) {
  // Opening the file itself (not its directory entry) follows symbolic links
  // and junctions; backup semantics lets folders be queried as well.
  Handle file(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> read_file_into(const std::filesystem::path& p, std::uint64_t limit,
                                   std::vector<std::uint8_t>& buf) {
  Handle file(CreateFileW(p.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return last_error();
  // Pipes, consoles and devices could block or never end: only disk files.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error{"not a regular file", {}};
  }
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::size_t used = 0;
  try {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart >= 0) {
      // One extra byte so that a file of unchanged size ends with a read of 0.
      const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart) + 1, cap);
      if (buf.size() < want) buf.resize(static_cast<std::size_t>(want));
    }
    constexpr std::uint64_t kChunk = 1 << 20;
    for (;;) {
      std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap));
      if (used == end) {
        if (used >= cap) break;
        buf.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(buf.size() * 2, 4096))));
        end = buf.size();
      }
      const auto want = static_cast<DWORD>(std::min<std::uint64_t>(kChunk, end - used));
      DWORD got = 0;
      if (!ReadFile(file.get(), buf.data() + used, want, &got, nullptr)) return last_error();
      if (got == 0) break;  // end of file
      used += got;
    }
  } catch (const std::bad_alloc&) {
    return Error{"out of memory", {}};
  }
  return used;
}

Result<std::vector<std::uint8_t>> read_stream_limited(const std::filesystem::path& p, std::uint64_t limit) {
  Handle file(CreateFileW(p.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> data;
  try {
    while (data.size() < cap) {
      const std::size_t used = data.size();
      const auto room = static_cast<DWORD>(std::min<std::uint64_t>(cap - used, 65536));
      data.resize(used + room);
      DWORD got = 0;
      if (!ReadFile(file.get(), data.data() + used, room, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE)
          got = 0;  // the writer closed its end: the end of the data
        else
          return last_error();
      }
      data.resize(used + got);
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    return Error{"out of memory", {}};
  }
  return data;
}

void forget_open_folder() {}  // every file is opened by its whole path

Result<FileRead> read_regular_file(const std::wstring& p, std::uint64_t limit, std::vector<std::uint8_t>& buf) {
  // Judged by its metadata first: a file over the limit is never opened for
  // reading.
  const std::filesystem::path path(p);
  const Result<std::uint64_t> size = brimvale::file_size(path);
  if (!size) return size.error();
  if (*size > limit) return FileRead{0, true, std::nullopt};
  const Result<std::size_t> read = brimvale::read_file_into(path, limit, buf);
  if (!read) return read.error();
  return FileRead{*read, *read > limit, std::nullopt};
}

}  // namespace brimvale
