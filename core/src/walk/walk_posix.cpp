// The folder walk on POSIX: openat/fdopendir/readdir, no recursion.
//
// Each folder on the way down is a frame of an explicit stack. Up to
// max_streams_ frames keep their directory stream open and are read as the
// walk goes; every other frame is read whole into memory when it is met and
// its descriptor is closed, so a tree of any depth holds a bounded number of
// descriptors. To open a subfolder of such a frame, the walk re-opens the
// frame one name at a time from the deepest frame that still has an open
// stream, or from the root (O_NOFOLLOW on each step below the root, so no
// link is followed on the way).
//
// Links below the root are counted, or, when asked, followed: a link is
// looked at through its folder's descriptor (following it), a linked folder is
// opened without O_NOFOLLOW, and every folder pushed is remembered by device
// and inode so that none is walked twice.
//
// Running out of descriptors (EMFILE, ENFILE) never loses part of the tree
// silently: the walk first lets go of every descriptor it holds (open streams
// are read into memory, the spare descriptor closed), opens fewer streams from
// then on and tries again; only if that fails too is the folder reported.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brimvale/base/os_error.h"
#include "brimvale/walk/walk.h"

namespace brimvale {
namespace {

constexpr std::size_t kMaxOpenStreams = 64;

enum class Kind { file, dir, link, other };

struct Entry {
  std::string name;
  Kind kind;
};

struct Frame {
  DIR* dir = nullptr;               // open stream, or null for a frame read into memory
  std::vector<Entry> entries;       // the listing of a frame read into memory
  std::size_t next = 0;             // next entry of `entries`
  std::string name;                 // this folder's name in its parent
  std::string path;                 // root joined with the names down to here (native bytes)
  std::string relative;             // the names below the root, "/"-joined (only when excluding)
  std::size_t files_before = 0;     // files listed when the walk met this folder
  std::size_t problems_before = 0;  // where a problem of this folder goes in the problem list
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// The entry is gone, or is no longer a folder (a file, or a link, which is
// not followed below the root): nothing to report.
bool vanished(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// Classifies an entry without following a link.
Kind classify(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return Kind::file;
    case DT_DIR:
      return Kind::dir;
    case DT_LNK:
      return Kind::link;
    case DT_UNKNOWN: {
      struct stat st;
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
      if (S_ISREG(st.st_mode)) return Kind::file;
      if (S_ISDIR(st.st_mode)) return Kind::dir;
      if (S_ISLNK(st.st_mode)) return Kind::link;
      return Kind::other;
    }
    default:
      return Kind::other;  // FIFOs, sockets, devices
  }
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Next entry of a stream, skipping "." and "..". False at the end (err 0) or
// on a listing error (err set).
bool read_entry(DIR* d, Entry& out, int& err) {
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) {
      err = errno;
      return false;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    out.name = e->d_name;
    out.kind = classify(dirfd(d), e->d_name, e->d_type);
    return true;
  }
}

// Appends the rest of a stream's files, folders and links to `entries`;
// returns the listing error, or 0.
int read_rest(DIR* d, std::vector<Entry>& entries) {
  Entry e;
  int err = 0;
  while (read_entry(d, e, err)) {
    if (e.kind != Kind::other) entries.push_back(std::move(e));
  }
  return err;
}

class Walker {
 public:
  Walker(WalkSink sink, std::vector<WalkProblem>* problems, std::size_t first_index, WalkLinks* links,
         WalkExclusion* exclusion)
      : sink_(sink),
        problems_(problems),
        files_(first_index),
        links_(links),
        follow_(links != nullptr && links->follow),
        exclusion_(exclusion) {}

  ~Walker() {
    for (auto& f : stack_) {
      if (f.dir != nullptr) closedir(f.dir);
    }
    drop_cached_fd();
  }

  void run(const std::filesystem::path& root) {
    root_ = root.native();
    int fd;
    for (bool retried = false;;) {
      fd = open(root_.c_str(), kDirFlags);  // the root is followed if it is a link
      if (fd >= 0) break;
      const int err = errno;
      if (out_of_descriptors(err) && !retried && shed()) {
        retried = true;
        continue;
      }
      if (!vanished(err)) report(root_, files_, err);
      return;
    }
    Frame top;
    top.path = root_;
    push(fd, std::move(top));

    Entry e;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      int err = 0;
      if (!next_entry(f, e, err)) {
        if (err != 0) report_listing(stack_.size() - 1, err);
        pop();
        continue;
      }
      if (e.kind == Kind::other) continue;
      if (e.kind == Kind::link && follow_) {
        follow_link(std::move(e.name));  // matched against the exclusion as what it leads to
        continue;
      }
      if (excluded(f, e.name, e.kind == Kind::dir)) continue;
      if (e.kind == Kind::file) {
        sink_.file(f.path, e.name);
        ++files_;
      } else if (e.kind == Kind::dir) {
        descend(std::move(e.name));
      } else if (links_ != nullptr) {
        ++links_->not_followed;
      }
    }
  }

 private:
  bool next_entry(Frame& f, Entry& out, int& err) {
    if (f.dir != nullptr) return read_entry(f.dir, out, err);
    if (f.next >= f.entries.size()) return false;
    out = std::move(f.entries[f.next++]);
    return true;
  }

  // Whether the exclusion leaves out the named entry of frame f, a folder or
  // not (and counts it).
  bool excluded(const Frame& f, const std::string& name, bool folder) {
    if (exclusion_ == nullptr || !exclusion_->excluded) return false;
    if (!exclusion_->excluded(relative_of(f, name), folder)) return false;
    ++(folder ? exclusion_->folders : exclusion_->files);
    return true;
  }

  static std::string relative_of(const Frame& f, const std::string& name) {
    return f.relative.empty() ? name : f.relative + "/" + name;
  }

  // A link in the top frame, followed: to a regular file (handed on under the
  // link's own path) or a folder, each matched against the exclusion as what
  // it is. Anything else it leads to (a device, a FIFO, a socket) is left
  // alone, unopened. A link whose target does not exist is counted as
  // dangling; one whose target cannot be looked up (access denied, too many
  // levels of links) is handed on as a file, so that reading it says why.
  void follow_link(std::string name) {
    int parent;
    for (bool retried = false;;) {
      parent = top_fd();
      if (parent >= 0 || retried || !out_of_descriptors(errno) || !shed()) break;
      retried = true;
    }
    if (parent < 0) return;
    const Frame& f = stack_.back();
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, 0) != 0) {
      const int err = errno;
      if (excluded(f, name, false)) return;
      if (err == ENOENT || err == ENOTDIR) {
        if (links_ != nullptr) ++links_->dangling;
        return;
      }
      sink_.file(f.path, name);
      ++files_;
      return;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (excluded(f, name, folder)) return;
    if (S_ISREG(st.st_mode)) {
      sink_.file(f.path, name);
      ++files_;
    } else if (folder && !walked_.contains({st.st_dev, st.st_ino})) {
      descend(std::move(name));
    }
  }

  // Opens the named subfolder of the top frame and pushes it.
  void descend(std::string name) {
    std::string path = join_native(stack_.back().path, name);
    std::string relative = exclusion_ != nullptr ? relative_of(stack_.back(), name) : std::string();
    int fd;
    for (bool retried = false;;) {
      const int parent = top_fd();
      fd = parent >= 0 ? openat(parent, name.c_str(), kDirFlags | nofollow()) : -1;
      if (fd >= 0) break;
      const int err = errno;
      if (out_of_descriptors(err) && !retried && shed()) {
        retried = true;
        continue;
      }
      if (!vanished(err)) report(path, files_, err);
      return;
    }
    Frame child;
    child.path = std::move(path);
    child.relative = std::move(relative);
    child.name = std::move(name);
    push(fd, std::move(child));
  }

  // Takes ownership of fd. While streams are to spare the stream stays open;
  // otherwise the folder is listed into memory at once.
  void push(int fd, Frame f) {
    if (follow_) {
      struct stat st;
      if (fstat(fd, &st) != 0 || !walked_.insert({st.st_dev, st.st_ino}).second) {
        close(fd);  // walked already (or gone)
        return;
      }
    }
    f.files_before = files_;
    f.problems_before = problems_ != nullptr ? problems_->size() : 0;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
      const int err = errno;
      close(fd);
      report(f.path, f.files_before, err);
      return;
    }
    if (open_streams_ < max_streams_) {
      f.dir = d;
      ++open_streams_;
      stack_.push_back(std::move(f));
      return;
    }
    const int err = read_rest(d, f.entries);
    // Keep one descriptor of this folder: the walk most likely goes down from
    // here next. Without a descriptor to spare, it is re-opened when needed.
    const int keep = dup(dirfd(d));
    closedir(d);
    stack_.push_back(std::move(f));
    if (err != 0) report_listing(stack_.size() - 1, err);
    if (keep >= 0) {
      drop_cached_fd();
      cached_fd_ = keep;
      cached_depth_ = stack_.size() - 1;
    }
  }

  void pop() {
    Frame& f = stack_.back();
    if (f.dir != nullptr) {
      closedir(f.dir);
      --open_streams_;
    }
    if (cached_fd_ >= 0 && cached_depth_ == stack_.size() - 1) drop_cached_fd();
    stack_.pop_back();
  }

  // A descriptor of the top frame's folder, or -1 (errno set) if it cannot
  // be re-opened. The walker keeps ownership.
  int top_fd() {
    Frame& top = stack_.back();
    if (top.dir != nullptr) return dirfd(top.dir);
    const std::size_t depth = stack_.size() - 1;
    if (cached_fd_ >= 0 && cached_depth_ == depth) return cached_fd_;

    // Start from the deepest open folder above: a stream, the spare
    // descriptor, or else the root itself.
    std::size_t base = depth;
    while (base > 0 && stack_[base].dir == nullptr) --base;
    int fd = -1;
    bool owned = false;
    if (stack_[base].dir != nullptr) fd = dirfd(stack_[base].dir);
    if (cached_fd_ >= 0 && cached_depth_ < depth && (fd < 0 || cached_depth_ > base)) {
      fd = cached_fd_;  // taken over, closed below once its child is open
      owned = true;
      base = cached_depth_;
      cached_fd_ = -1;
    }
    if (fd < 0) {
      fd = open(root_.c_str(), kDirFlags);
      if (fd < 0) return -1;
      owned = true;
      base = 0;
    }
    for (std::size_t i = base + 1; i <= depth; ++i) {
      const int child = openat(fd, stack_[i].name.c_str(), kDirFlags | nofollow());
      const int err = errno;
      if (owned) close(fd);
      if (child < 0) {
        errno = err;
        return -1;
      }
      fd = child;
      owned = true;
    }
    drop_cached_fd();
    cached_fd_ = fd;
    cached_depth_ = depth;
    return fd;
  }

  // Lets go of every descriptor the walk holds: open streams are read to
  // their end into memory, the spare descriptor is closed. From now on the
  // walk keeps at most half as many streams open as it had. True if anything
  // was released.
  bool shed() {
    bool released = cached_fd_ >= 0;
    drop_cached_fd();
    const std::size_t had = open_streams_;
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      Frame& f = stack_[i];
      if (f.dir == nullptr) continue;
      const int err = read_rest(f.dir, f.entries);
      closedir(f.dir);
      f.dir = nullptr;
      --open_streams_;
      released = true;
      if (err != 0) report_listing(i, err);
    }
    max_streams_ = had / 2;
    return released;
  }

  // Below the root a name is opened through a link only when links are
  // followed.
  int nofollow() const { return follow_ ? 0 : O_NOFOLLOW; }

  void drop_cached_fd() {
    if (cached_fd_ >= 0) close(cached_fd_);
    cached_fd_ = -1;
  }

  // A folder that could not be opened: its problem goes after everything met
  // so far.
  void report(const std::string& folder, std::size_t files_before, int err) {
    if (problems_ == nullptr) return;
    problems_->push_back(WalkProblem{files_before, folder, os_error_message(err)});
  }

  // A folder of the stack whose listing failed: its problem goes where the
  // folder was met, before those of the folders below it.
  void report_listing(std::size_t index, int err) {
    if (problems_ == nullptr) return;
    Frame& f = stack_[index];
    problems_->insert(problems_->begin() + static_cast<std::ptrdiff_t>(f.problems_before),
                      WalkProblem{f.files_before, f.path, os_error_message(err)});
    for (std::size_t i = index + 1; i < stack_.size(); ++i) ++stack_[i].problems_before;
  }

  WalkSink sink_;
  std::vector<WalkProblem>* problems_;
  std::size_t files_;  // files handed to the sink, counted from first_index
  WalkLinks* links_;
  const bool follow_;
  std::set<std::pair<dev_t, ino_t>> walked_;  // folders pushed, when following links
  WalkExclusion* exclusion_;
  std::string root_;
  std::vector<Frame> stack_;
  std::size_t open_streams_ = 0;
  std::size_t max_streams_ = kMaxOpenStreams;
  int cached_fd_ = -1;
  std::size_t cached_depth_ = 0;
};

}  // namespace

// Joins like std::filesystem::path's operator/, on plain strings: building a
// path object per folder would cost a parse of every component above it.
std::string join_native(const std::string& dir, const std::string& name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

void walk_native(const std::filesystem::path& root, WalkSink sink, std::vector<WalkProblem>* problems,
                 std::size_t first_index, WalkLinks* links, WalkExclusion* exclusion) {
  Walker w(sink, problems, first_index, links, exclusion);
  w.run(root);
}

}  // namespace brimvale
