// The scan's files on their way from the walk to the merge: the walk hands
// files in as it finds them, a pool of workers reads them as soon as they are
// in, and the outcomes are merged in the order the files came in, each as
// soon as every file before it is merged.
//
// The files waiting to be read are held compactly (a folder once per run of
// files in it, then each name), and a file is dropped from the list once a
// worker takes it. Workers run at most `window` files ahead of the oldest file
// not yet merged, so the outcomes held at any time are bounded by the window,
// not by the size of the tree: a slow file holds up the merge, never the
// memory. The merge runs on whichever worker finds the next outcome in line
// ready, one merge at a time, so no thread waits idle for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brimvale/read/container.h"
#include "brimvale/walk/walk.h"

namespace brimvale {

class FileStream {
 public:
  using string_type = std::filesystem::path::string_type;
  // Reads one file; called from many threads at once.
  using ReadFn = std::function<FileOutcome(const string_type& path)>;
  // Merges the outcome of file `index` (counted from 0 in the order the files
  // came in); called in that order, one call at a time.
  using MergeFn = std::function<void(std::size_t index, FileOutcome&& outcome)>;
  // Told the number of files handed in so far, now and then as the walk goes.
  using FoundFn = std::function<void(std::uint64_t files_found)>;

  // workers == 0: one per logical processor. window == 0: the default. The
  // calling thread counts as one worker once it calls finish(); the others
  // start at once.
  FileStream(ReadFn read, MergeFn merge, FoundFn found, unsigned workers = 0, std::size_t window = 0);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // The walk's side, on the calling thread (a WalkSink).
  void operator()(const string_type& folder, const string_type& name) { file(folder, name); }
  void file(const string_type& folder, const string_type& name);
  void add_path(const string_type& path);  // a file given as such, not from a walk
  std::uint64_t files_in() const { return files_in_; }

  // No more files: the calling thread reads and merges along with the
  // workers until every file is merged.
  void finish();

 private:
  // A run of files in arrival order: each file's folder (an index into
  // `folders`, or kWhole when its name is its whole path) and name.
  struct Batch {
    std::vector<string_type> folders;
    std::vector<std::uint32_t> folder_of;
    std::vector<std::uint32_t> name_end;  // end of each name in `names`
    string_type names;
    std::size_t next = 0;  // the next file to take
    std::size_t size() const { return folder_of.size(); }
  };
  static constexpr std::uint32_t kWhole = UINT32_MAX;

  void hand_in();  // moves the batch being filled to the queue
  void work();
  std::size_t waiting() const;  // files in the queue, under mu_
  string_type take_path();      // the next file of the queue, under mu_

  ReadFn read_;
  MergeFn merge_;
  FoundFn found_;
  std::size_t window_;
  std::uint64_t files_in_ = 0;
  Batch filling_;  // the walk's own, not yet handed in

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch> queue_;
  std::size_t queued_ = 0;  // files in queue_ not yet taken
  bool closed_ = false;
  std::size_t taken_ = 0;   // files taken by workers
  std::size_t merged_ = 0;  // files whose outcome has gone to the merge
  bool merging_ = false;
  std::vector<std::optional<FileOutcome>> slots_;  // outcome of file i at i % window
  std::vector<std::thread> threads_;
};

}  // namespace brimvale
