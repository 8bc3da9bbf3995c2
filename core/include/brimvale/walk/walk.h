// The folder walk: every regular file below root, depth first, in listing
// order. root is followed if it is a link; nothing below it is, unless asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brimvale {

// A folder that exists but could not be opened or listed (a listing that
// failed midway keeps the entries read before the failure). Folders that
// vanished, or turned into something else, between being listed and being
// opened are no problem: they are simply not there.
struct WalkProblem {
  std::size_t files_before = 0;  // size of the file list when the walk met the folder
  std::filesystem::path::string_type folder;
  std::string message;  // the system's text, as os_error_message gives it
};

// Receives each file as the walk meets it: the folder (root joined with the
// names down to it, as a native path string) and the file's name in it;
// join_native(folder, name) is the file's path. It refers to any callable
// taking those two strings, which must outlive it. (No virtual call: a walk
// that has run out of descriptors must not need one, as sanitizers check
// each with a descriptor of their own.)
class WalkSink {
 public:
  using string_type = std::filesystem::path::string_type;
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, WalkSink> &&
           std::is_invocable_v<F&, const string_type&, const string_type&>)
      WalkSink(F& f)  // NOLINT(google-explicit-constructor): a callable is a sink
      : target_(&f), call_([](void* t, const string_type& folder, const string_type& name) {
          (*static_cast<F*>(t))(folder, name);
        }) {}
  void file(const string_type& folder, const string_type& name) const { call_(target_, folder, name); }

 private:
  void* target_;
  void (*call_)(void*, const string_type&, const string_type&);
};

// Folders and files a walk leaves out. The walk asks `excluded` about every
// folder and file it meets below the root, giving the entry's path relative
// to the root: the names joined by "/" (on Windows as UTF-8). An excluded
// folder is not entered and an excluded file not handed to the sink; the walk
// adds each to the counts.
struct WalkExclusion {
  std::function<bool(std::string_view relative, bool is_folder)> excluded;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
};

// Symbolic links below the root (on Windows also junctions and the other
// reparse points that stand for another name). Left alone, they are only
// counted. Followed, a link to a regular file hands the file to the sink under
// the path as reached through the link, and a link to a folder is walked like
// a folder; links to anything else (devices, FIFOs, sockets) are never opened,
// and each real folder (device and inode; volume serial and file ID) is
// walked at most once within one walk, so loops and links back up the tree
// cost nothing. The root counts as walked. A followed link is matched against
// the exclusion as what it leads to (a folder or not). A followed link whose
// target does not exist is counted as dangling; one whose target cannot be
// looked up (access denied, too many levels of links) is handed to the sink as
// a file, so that reading it says why.
struct WalkLinks {
  bool follow = false;             // in
  std::uint64_t not_followed = 0;  // out: links met and left alone (follow off)
  std::uint64_t dangling = 0;      // out: followed links whose target does not exist
};

// The walk itself, on each platform (walk_posix.cpp, walk_win.cpp). Problems,
// if wanted, are appended in the order in which the walk met their folders;
// their files_before counts from first_index (the files handed to the sink by
// earlier walks). With `exclusion`, the entries it excludes are left out.
void walk_native(const std::filesystem::path& root, WalkSink sink, std::vector<WalkProblem>* problems = nullptr,
                 std::size_t first_index = 0, WalkLinks* links = nullptr, WalkExclusion* exclusion = nullptr);

// A file's path from its folder and name, as the walk joins them.
std::filesystem::path::string_type join_native(const std::filesystem::path::string_type& folder,
                                               const std::filesystem::path::string_type& name);

// The walk into a list: each file as the platform's native path string, far
// cheaper to hold than a path object (which keeps every component apart) when
// a tree has hundreds of thousands of files (walk.cpp).
void walk_native(const std::filesystem::path& root, std::vector<std::filesystem::path::string_type>& out,
                 std::vector<WalkProblem>* problems = nullptr, WalkLinks* links = nullptr);

// The same walk as path objects, problems dropped (walk.cpp, on top of
// walk_native).
void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out);

}  // namespace brimvale
