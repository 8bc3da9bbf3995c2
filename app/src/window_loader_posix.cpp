#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "brimvale/base/os_error.h"
#include "window_loader.h"

namespace brimvale {

namespace fs = std::filesystem;

Result<fs::path> program_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Error{"/proc/self/exe: " + os_error_message(errno), ""};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<void*> load_module(const fs::path& path) {
  // Every symbol bound now: a library too old for the window fails here, with
  // a message, rather than in the middle of the run. Global, as if the
  // program had been linked with the toolkit: plug-ins the toolkit loads
  // later find it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) return Error{loader_error(), ""};
  return handle;
}

Result<void*> module_symbol(void* module, const char* name) {
  dlerror();
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) return Error{loader_error(), ""};
  return symbol;
}

}  // namespace brimvale
