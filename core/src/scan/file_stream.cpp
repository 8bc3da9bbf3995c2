#include "scan/file_stream.h"

#include <algorithm>
#include <utility>

#include "base/work_pool.h"
#include "brimvale/walk/file_io.h"

namespace brimvale {
namespace {

// Outcomes the merge may fall behind the reading by. An outcome without a
// certificate is a few dozen bytes, so this is little memory, yet room enough
// for a large file to be read while thousands of small ones go on around it.
constexpr std::size_t kDefaultWindow = 4096;

// Files the walk gathers before handing them to the workers at once (fewer
// handovers, each under the lock), and the most a worker takes at once.
constexpr std::size_t kHandInFiles = 256;
constexpr std::size_t kTakeFiles = 16;

}  // namespace

FileStream::FileStream(ReadFn read, MergeFn merge, FoundFn found, unsigned workers, std::size_t window)
    : read_(std::move(read)),
      merge_(std::move(merge)),
      found_(std::move(found)),
      window_(window == 0 ? kDefaultWindow : window),
      slots_(window_) {
  if (workers == 0) workers = default_worker_count();
  threads_.reserve(workers - 1);
  for (unsigned t = 1; t < workers; ++t) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      break;  // fewer threads than asked for: the ones running take up the slack
    }
  }
}

FileStream::~FileStream() { finish(); }

void FileStream::file(const string_type& folder, const string_type& name) {
  if (filling_.folders.empty() || filling_.folders.back() != folder) filling_.folders.push_back(folder);
  filling_.folder_of.push_back(static_cast<std::uint32_t>(filling_.folders.size() - 1));
  filling_.names += name;
  filling_.name_end.push_back(static_cast<std::uint32_t>(filling_.names.size()));
  ++files_in_;
  if (filling_.size() >= kHandInFiles) hand_in();
}

void FileStream::add_path(const string_type& path) {
  filling_.folder_of.push_back(kWhole);
  filling_.names += path;
  filling_.name_end.push_back(static_cast<std::uint32_t>(filling_.names.size()));
  ++files_in_;
  hand_in();
}

void FileStream::hand_in() {
  if (filling_.size() == 0) return;
  // Told before any of these files can be read, so that no count of files
  // read or merged ever runs ahead of the count found.
  if (found_) found_(files_in_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    queued_ += filling_.size();
    queue_.push_back(std::move(filling_));
  }
  filling_ = Batch{};
  cv_.notify_all();
}

std::size_t FileStream::waiting() const { return queued_; }

FileStream::string_type FileStream::take_path() {
  Batch& b = queue_.front();
  const std::size_t i = b.next++;
  const std::size_t begin = i == 0 ? 0 : b.name_end[i - 1];
  string_type name = b.names.substr(begin, b.name_end[i] - begin);
  string_type path = b.folder_of[i] == kWhole ? std::move(name) : join_native(b.folders[b.folder_of[i]], name);
  --queued_;
  if (b.next == b.size()) queue_.pop_front();
  return path;
}

void FileStream::finish() {
  if (closed_ && threads_.empty()) return;
  hand_in();
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  work();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void FileStream::work() {
  std::vector<string_type> paths;
  std::vector<FileOutcome> outcomes;
  std::vector<FileOutcome> in_line;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Wait for a file, within the window.
    cv_.wait(lock, [&] { return (waiting() > 0 && taken_ < merged_ + window_) || (closed_ && waiting() == 0); });
    if (waiting() == 0) {  // closed, and every file taken
      lock.unlock();
      forget_open_folder();  // the read keeps no folder open past the scan
      return;
    }
    const std::size_t first = taken_;
    const std::size_t n = std::min({kTakeFiles, waiting(), merged_ + window_ - taken_});
    paths.resize(n);
    for (std::size_t k = 0; k < n; ++k) paths[k] = take_path();
    taken_ += n;
    lock.unlock();

    outcomes.resize(n);
    for (std::size_t k = 0; k < n; ++k) outcomes[k] = read_(paths[k]);

    lock.lock();
    for (std::size_t k = 0; k < n; ++k) slots_[(first + k) % window_] = std::move(outcomes[k]);
    if (merging_) continue;  // the thread merging now will find them
    // Merge every outcome that is next in line, a run at a time, outside the
    // lock; whoever stores the next one while this runs leaves it here.
    merging_ = true;
    while (slots_[merged_ % window_]) {
      const std::size_t from = merged_;
      in_line.clear();
      for (std::optional<FileOutcome>* s; (s = &slots_[merged_ % window_])->has_value() && merged_ - from < window_;
           ++merged_) {
        in_line.push_back(std::move(**s));
        s->reset();
      }
      cv_.notify_all();  // the window moved on
      lock.unlock();
      for (std::size_t k = 0; k < in_line.size(); ++k) merge_(from + k, std::move(in_line[k]));
      lock.lock();
    }
    merging_ = false;
  }
}

}  // namespace brimvale
