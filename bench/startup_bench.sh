#!/usr/bin/env bash
# Start-up cost of the command line: wall time, user and system CPU time and
# peak memory of `brimvale --version` and `brimvale scan --help`, next to two
# baselines measured in the same run (/bin/true and a trivial statically
# linked C program), so that the figures compare across machines. Also prints
# how many shared objects each command loads.
#
#   bench/startup_bench.sh [--runs N] [--program PATH]
#
# Builds the program users run (Release, window included) in
# build-startup-bench (BUILD=dir overrides), unless --program names an
# already built one (e.g. an older build, for a before/after comparison).
# Each command runs N times (default 30) after one warm-up run; the table
# shows the median and the fastest wall time, the median CPU times and the
# largest peak resident memory. The target is under 10 ms and 10 MB. On a busy
# machine the fastest run and the CPU times tell more than the median; for
# runs this short the kernel's split between user and system time is coarse
# (their sum is exact).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-startup-bench}"
runs=30 program=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --program) program="$(realpath "$2")"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--program PATH]" >&2; exit 2 ;;
  esac
done
command -v python3 >/dev/null || { echo "startup_bench: python3 missing" >&2; exit 1; }

if [ -z "$program" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_GUI=ON -DBRIMVALE_TESTS=OFF \
    -DBRIMVALE_WERROR=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target brimvale >/dev/null
  program="$build/brimvale"
fi
[ -x "$program" ] || { echo "startup_bench: $program not found" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/brimvale-startup.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The smallest program there is: a static C main that returns at once.
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
static_label="static empty C program"
if ! cc -O2 -static -o "$work/empty" "$work/empty.c" 2>/dev/null; then
  cc -O2 -o "$work/empty" "$work/empty.c"
  static_label="empty C program (no static libc here: dynamic)"
fi

# The runner: a small C program, because a child's peak memory starts at its
# parent's size when it forks (a Python or shell parent would add theirs).
# Prints "wall user system peak-kB" per run; output of the command is dropped.
cat >"$work/runner.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  int runs = argc > 2 ? atoi(argv[1]) : 0;
  for (int i = 0; i < runs; ++i) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execv(argv[2], argv + 2);
      _exit(127);
    }
    int status;
    struct rusage u;
    if (pid < 0 || wait4(pid, &status, 0, &u) != pid) return 1;
    clock_gettime(CLOCK_MONOTONIC, &b);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
    printf("%.6f %.6f %.6f %ld\n", (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9,
           u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6, u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6, u.ru_maxrss);
  }
  return 0;
}
C
cc -O2 -o "$work/runner" "$work/runner.c"

loaded() {  # shared objects the dynamic loader maps for the command
  LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -o 'file=[^ ]*' | sort -u | wc -l
}

echo "program: $program ($(uname -m), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "shared objects loaded: --version $(loaded "$program" --version), scan --help $(loaded "$program" scan --help)"
echo

python3 - "$runs" "$work/runner" "$static_label" "$work/empty" "$program" <<'EOF'
import statistics, subprocess, sys

runs, runner = int(sys.argv[1]), sys.argv[2]
static_label, empty, program = sys.argv[3], sys.argv[4], sys.argv[5]
commands = [
    ("/bin/true", ["/bin/true"]),
    (static_label, [empty]),
    ("brimvale --version", [program, "--version"]),
    ("brimvale scan --help", [program, "scan", "--help"]),
]

def measure(argv, n):
    done = subprocess.run([runner, str(n)] + argv, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"startup_bench: {' '.join(argv)} failed")
    return [tuple(float(x) for x in line.split()) for line in done.stdout.splitlines()]

ms = lambda s: f"{s * 1000:8.2f}"
print(f"{'command':<34} {'wall med':>8} {'wall min':>8} {'user':>8} {'system':>8} {'peak MB':>8}   (ms; {runs} runs)")
results = {}
for label, argv in commands:
    measure(argv, 1)  # warm-up: page cache, loader cache
    samples = measure(argv, runs)
    wall = [s[0] for s in samples]
    row = (statistics.median(wall), min(wall), statistics.median(s[1] for s in samples),
           statistics.median(s[2] for s in samples), max(s[3] for s in samples) / 1024)
    results[label] = row
    print(f"{label:<34} {ms(row[0])} {ms(row[1])} {ms(row[2])} {ms(row[3])} {row[4]:8.1f}")

base = results[static_label]
print()
for label in ("brimvale --version", "brimvale scan --help"):
    wall, fastest, _, _, peak = results[label]
    verdict = "within" if wall < 0.010 and peak < 10 else "OVER"
    print(f"{label:<22} above the static baseline: {(wall - base[0]) * 1000:7.2f} ms median, "
          f"{(fastest - base[1]) * 1000:7.2f} ms fastest; {verdict} the target (< 10 ms, < 10 MB)")
EOF
