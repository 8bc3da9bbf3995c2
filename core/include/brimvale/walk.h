// The folder walk: every regular file below root, depth first, in listing
// order. root is followed if it is a link; nothing below it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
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
// names down to it, as a native path string) and the file's name in it.
// join_native(folder, name) is the file's path.
class WalkSink {
 public:
  virtual void file(const std::filesystem::path::string_type& folder,
                    const std::filesystem::path::string_type& name) = 0;

 protected:
  ~WalkSink() = default;
};

// The walk itself, on each platform (walk_posix.cpp, walk_win.cpp). Problems,
// if wanted, are appended in the order in which the walk met their folders;
// their files_before counts from first_index (the files handed to the sink by
// earlier walks).
void walk_native(const std::filesystem::path& root, WalkSink& sink, std::vector<WalkProblem>* problems = nullptr,
                 std::size_t first_index = 0);

// A file's path from its folder and name, as the walk joins them.
std::filesystem::path::string_type join_native(const std::filesystem::path::string_type& folder,
                                               const std::filesystem::path::string_type& name);

// The walk into a list: each file as the platform's native path string, far
// cheaper to hold than a path object (which keeps every component apart) when
// a tree has hundreds of thousands of files (walk.cpp).
void walk_native(const std::filesystem::path& root, std::vector<std::filesystem::path::string_type>& out,
                 std::vector<WalkProblem>* problems = nullptr);

// The same walk as path objects, problems dropped (walk.cpp, on top of
// walk_native).
void walk_files(const std::filesystem::path& root, std::vector<std::filesystem::path>& out);

}  // namespace brimvale
