/*
 * Finds, loads and checks a shared window module and runs it, turning every failure into one
 * message on standard error with status 101. open_window calls find_and_run, which takes the
 * executable's folder from program_path, tries the paths from window_module_candidates in order
 * and runs the first that exists, or that cannot be checked, through run_window_module.
 * run_window_module loads the module, looks up the entry symbol, calls it for a description and
 * refuses one whose interface number or version text differs before calling its run. A build
 * without a module file only reports that it has no window.
 */
#include "window_loader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "brimvale/base/text.h"
#include "brimvale/version.h"
#include "window_module.h"

namespace brimvale {

namespace fs = std::filesystem;

// For example, program_dir "/usr/bin", file "w.so" and "../lib/brimvale" give "/usr/bin/w.so" and
// then "/usr/lib/brimvale/w.so"; "." is skipped because it would repeat the first path.
std::vector<fs::path> window_module_candidates(const fs::path& program_dir, std::string_view file_name,
                                               std::string_view from_program_dir) {
  std::vector<fs::path> out;
  out.push_back(program_dir / fs::path(file_name));
  if (!from_program_dir.empty() && from_program_dir != ".") {
    out.push_back((program_dir / fs::path(from_program_dir) / fs::path(file_name)).lexically_normal());
  }
  return out;
}

namespace {

// The loader's texts often start with the module's path, which the message
// names already.
std::string reason(const fs::path& path, std::string text) {
  // For example "/x/m.so: cannot open file" becomes "cannot open file"; text that is only the
  // prefix is kept, so a reason always follows.
  const std::string prefix = path_display_text(path) + ": ";
  if (text.starts_with(prefix) && text.size() > prefix.size()) text.erase(0, prefix.size());
  return text;
}

}  // namespace

Result<int> run_window_module(const fs::path& path, int argc, char** argv) {
  const std::string shown = path_display_text(path);
  // The handle is never closed, so the module stays loaded for the whole process.
  Result<void*> module = load_module(path);
  if (!module.ok())
    return Error{"cannot load the window module " + shown + ": " + reason(path, module.error().message), ""};
  Result<void*> entry = module_symbol(*module, BRIMVALE_WINDOW_ENTRY_NAME);
  if (!entry.ok()) return Error{shown + " is not a Brimvale window module: " + reason(path, entry.error().message), ""};
  // The entry symbol is called as the module's entry function, and the description it returns is
  // checked before anything else of the module is used.
  const brimvale_window_module* m = reinterpret_cast<brimvale_window_entry_fn>(*entry)();
  // A null description, a different interface number, a missing or different version, or a null
  // run each count as another build.
  if (m == nullptr || m->abi != BRIMVALE_WINDOW_ABI || m->version == nullptr ||
      std::strcmp(m->version, BRIMVALE_VERSION) != 0 || m->run == nullptr) {
    std::string theirs = "no description";
    if (m != nullptr) {
      // A null version shows as "unknown"; a null description shows only "no description".
      theirs = "version " + std::string(m->version != nullptr ? m->version : "unknown") + ", window interface " +
               std::to_string(m->abi);
    }
    return Error{"the window module " + shown + " belongs to another build (" + theirs + "; this program: version " +
                     BRIMVALE_VERSION + ", window interface " + std::to_string(BRIMVALE_WINDOW_ABI) + ")",
                 ""};
  }
  // The window's own exit status becomes the successful result.
  return m->run(argc, argv);
}

namespace {

#ifdef BRIMVALE_WINDOW_MODULE_FILE
Result<int> find_and_run(int argc, char** argv) {
  Result<fs::path> self = program_path();
  if (!self.ok()) return Error{"cannot find the program's own folder: " + self.error().message, ""};
  const std::vector<fs::path> candidates =
      window_module_candidates(self->parent_path(), BRIMVALE_WINDOW_MODULE_FILE, BRIMVALE_MODULEDIR_FROM_BINDIR);
  for (const fs::path& c : candidates) {
    std::error_code ec;
    // A candidate that cannot even be looked at is tried all the same: the
    // loader then names what is wrong with it.
    if (fs::exists(c, ec) || ec) return run_window_module(c, argc, argv);
  }
  // Joins the tried paths with " and ", for example "a/w.so and b/w.so".
  std::string looked;
  for (const fs::path& c : candidates) looked += (looked.empty() ? "" : " and ") + path_display_text(c);
  return Error{"the window module is missing (looked for " + looked + ")", ""};
}
#endif

}  // namespace

int open_window(int argc, char** argv) {
#ifdef BRIMVALE_WINDOW_MODULE_FILE
  Result<int> status = find_and_run(argc, argv);
  if (status.ok()) return *status;
  const std::string reason = status.error().message;
#else
  (void)argc;
  (void)argv;
  // Without a module file this branch only reports; argc and argv are cast to void because nothing
  // uses them.
  const std::string reason = "this build has no desktop window; use `brimvale scan`";
#endif
  std::fprintf(stderr, "error while running Brimvale: %s\n", reason.c_str());
  return 101;
}

}  // namespace brimvale
