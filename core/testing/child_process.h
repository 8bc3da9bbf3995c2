// Test-only (POSIX): run a check in a child process, as an unprivileged user
// or under tighter limits, without touching the test process itself.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::testing {

// Runs fn in a child process and returns its exit status (fn returns it);
// 100 if the child died by a signal.
template <typename Fn>
int in_child(Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Runs fn in a child process as the user "nobody" when the tests run as root
// (root reads every folder, whatever its permissions), else as ourselves.
// Returns fn's result; 2 if the privileges could not be dropped.
template <typename Fn>
int as_unprivileged_user(Fn fn) {
  return in_child([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    return fn();
  });
}

// The lowest descriptor number not in use: with RLIMIT_NOFILE set to it, no
// further descriptor can be opened.
inline int lowest_free_descriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

// Limits this process to `count` descriptors beyond those in use.
inline bool allow_descriptors(int count) {
  const int base = lowest_free_descriptor();
  if (base < 0) return false;
  struct rlimit lim {
    static_cast<rlim_t>(base + count), static_cast<rlim_t>(base + count)
  };
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace brimvale::testing

#endif  // _WIN32
