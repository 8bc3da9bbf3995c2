// The folder walk on POSIX: openat/fdopendir/readdir, no recursion.
//
// Each folder on the way down is a frame of an explicit stack. The first
// kMaxOpenStreams frames keep their directory stream open and are read as the
// walk goes. Deeper frames are read whole into memory when they are met and
// their descriptor is closed, so a tree of any depth holds a bounded number of
// descriptors. To open a subfolder of such a frame, the walk re-opens the
// frame one name at a time from the deepest frame that still has an open
// stream (O_NOFOLLOW on each step, so no link is followed on the way).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "brimvale/walk.h"

namespace brimvale {
namespace {

constexpr std::size_t kMaxOpenStreams = 64;

enum class Kind { file, dir, other };

struct Entry {
  std::string name;
  Kind kind;
};

struct Frame {
  DIR* dir = nullptr;          // open stream, or null for a frame read into memory
  std::vector<Entry> entries;  // the listing of a frame read into memory
  std::size_t next = 0;        // next entry of `entries`
  std::string name;            // this folder's name in its parent
  std::string path;            // root joined with the names down to here (native bytes)
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Classifies an entry without following a link.
Kind classify(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return Kind::file;
    case DT_DIR:
      return Kind::dir;
    case DT_UNKNOWN: {
      struct stat st;
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
      if (S_ISREG(st.st_mode)) return Kind::file;
      if (S_ISDIR(st.st_mode)) return Kind::dir;
      return Kind::other;
    }
    default:
      return Kind::other;  // links, FIFOs, sockets, devices
  }
}

// Joins like std::filesystem::path's operator/, on plain strings: building a
// path object per folder would cost a parse of every component above it.
std::string join(const std::string& dir, const std::string& name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Next entry of a frame; false at the end or on a listing error.
bool next_entry(Frame& f, Entry& out) {
  if (f.dir == nullptr) {
    if (f.next >= f.entries.size()) return false;
    out = std::move(f.entries[f.next++]);
    return true;
  }
  for (;;) {
    struct dirent* e = readdir(f.dir);
    if (e == nullptr) return false;
    if (is_dot_or_dotdot(e->d_name)) continue;
    out.name = e->d_name;
    out.kind = classify(dirfd(f.dir), e->d_name, e->d_type);
    return true;
  }
}

class Walker {
 public:
  explicit Walker(std::vector<std::string>& out) : out_(out) {}

  ~Walker() {
    for (auto& f : stack_) {
      if (f.dir != nullptr) closedir(f.dir);
    }
    drop_cached_fd();
  }

  void run(const std::filesystem::path& root) {
    int fd = open(root.c_str(), kDirFlags);  // the root is followed if it is a link
    if (fd < 0) return;
    Frame top;
    top.path = root.native();
    if (!push(fd, std::move(top))) return;

    Entry e;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (!next_entry(f, e)) {
        pop();
        continue;
      }
      if (e.kind == Kind::file) {
        out_.emplace_back(join(f.path, e.name));
      } else if (e.kind == Kind::dir) {
        descend(std::move(e.name));
      }
    }
  }

 private:
  // Opens the named subfolder of the top frame and pushes it; failures skip it.
  void descend(std::string name) {
    int parent = top_fd();
    if (parent < 0) return;
    int fd = openat(parent, name.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0) return;
    Frame child;
    child.path = join(stack_.back().path, name);
    child.name = std::move(name);
    push(fd, std::move(child));
  }

  // Takes ownership of fd. Near the top of the stack the stream stays open;
  // deeper down the folder is listed into memory at once.
  bool push(int fd, Frame f) {
    if (stack_.size() < kMaxOpenStreams) {
      f.dir = fdopendir(fd);
      if (f.dir == nullptr) {
        close(fd);
        return false;
      }
      stack_.push_back(std::move(f));
      return true;
    }
    int list_fd = dup(fd);
    DIR* d = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (d == nullptr) {
      if (list_fd >= 0) close(list_fd);
      close(fd);
      return false;
    }
    for (struct dirent* e; (e = readdir(d)) != nullptr;) {
      if (is_dot_or_dotdot(e->d_name)) continue;
      Kind k = classify(fd, e->d_name, e->d_type);
      if (k != Kind::other) f.entries.push_back(Entry{e->d_name, k});
    }
    closedir(d);
    stack_.push_back(std::move(f));
    // Keep this one descriptor: the walk most likely goes down from here next.
    drop_cached_fd();
    cached_fd_ = fd;
    cached_depth_ = stack_.size() - 1;
    return true;
  }

  void pop() {
    Frame& f = stack_.back();
    if (f.dir != nullptr) closedir(f.dir);
    if (cached_fd_ >= 0 && cached_depth_ == stack_.size() - 1) drop_cached_fd();
    stack_.pop_back();
  }

  // A descriptor of the top frame's folder, or -1 if it cannot be re-opened.
  int top_fd() {
    Frame& top = stack_.back();
    if (top.dir != nullptr) return dirfd(top.dir);
    std::size_t depth = stack_.size() - 1;
    if (cached_fd_ >= 0 && cached_depth_ == depth) return cached_fd_;

    // Re-open from the deepest frame with an open stream, one name at a time.
    std::size_t base = kMaxOpenStreams - 1;
    int fd = dirfd(stack_[base].dir);
    bool owned = false;
    for (std::size_t i = base + 1; i <= depth; ++i) {
      int child = openat(fd, stack_[i].name.c_str(), kDirFlags | O_NOFOLLOW);
      if (owned) close(fd);
      if (child < 0) return -1;
      fd = child;
      owned = true;
    }
    drop_cached_fd();
    cached_fd_ = fd;
    cached_depth_ = depth;
    return fd;
  }

  void drop_cached_fd() {
    if (cached_fd_ >= 0) close(cached_fd_);
    cached_fd_ = -1;
  }

  std::vector<std::string>& out_;
  std::vector<Frame> stack_;
  int cached_fd_ = -1;
  std::size_t cached_depth_ = 0;
};

}  // namespace

void walk_native(const std::filesystem::path& root, std::vector<std::string>& out) {
  Walker w(out);
  w.run(root);
}

void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out) {
  std::vector<std::string> files;
  walk_native(root, files);
  out.reserve(out.size() + files.size());
  for (auto& f : files) out.emplace_back(std::move(f));
}

}  // namespace brimvale
