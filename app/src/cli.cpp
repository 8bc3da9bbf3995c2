// The process entry and the `scan` command line.

#include "cli.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brimvale/expiry.h"
#include "brimvale/file_io.h"
#include "brimvale/records_json.h"
#include "brimvale/reports.h"
#include "brimvale/scan.h"
#include "brimvale/text.h"
#include "brimvale/version.h"
#include "cli_metrics.h"
#include "cli_terminal.h"
#include "process_text.h"
#include "request.h"
#include "window_loader.h"

namespace brimvale {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailOn = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWrite = 3;

// Option files (host names, passwords) are small; anything larger is a mistake.
constexpr std::uint64_t kOptionFileLimit = 16u << 20;

constexpr char kMainHelp[] =
    "Brimvale finds the X.509 certificates on this machine and reports how soon each one expires.\n"
    "\n"
    "Usage:\n"
    "  brimvale                 open the window\n"
    "  brimvale scan [options] [PATH...]\n"
    "                           scan from the command line (see `brimvale scan --help`)\n"
    "  brimvale --version       print the version\n"
    "  brimvale --help          print this help\n";

constexpr char kScanHelp[] =
    "Usage: brimvale scan [options] [PATH...]\n"
    "\n"
    "Scans the given folders (every file below them; links inside them are followed only with\n"
    "--follow-links) and files, and with --stores the system certificate stores, then writes\n"
    "report.html, inventory.csv and scan.json. At least one PATH or --stores (or --probe with a\n"
    "host name) is required; every PATH must exist.\n"
    "\n"
    "Options:\n"
    "  --stores                   also read the system certificate stores\n"
    "  --hostname NAME            a host name that must be covered by an unexpired certificate\n"
    "                             (repeatable)\n"
    "  --hostnames-file FILE      host names, one per line; blank lines and lines starting\n"
    "                             with # are ignored\n"
    "  --pfx-password PASSWORD    a password to try on locked PFX/PKCS#12 files (repeatable).\n"
    "                             Visible to other local users in the process list: prefer\n"
    "                             --pfx-password-file\n"
    "  --pfx-password-file FILE   passwords, one per line (an empty line is the empty password);\n"
    "                             FILE may be a pipe, such as /dev/stdin\n"
    "  --out DIR                  write the three reports into DIR (created if missing); default:\n"
    "                             a new folder scans/scan-<seconds> under the user data folder\n"
    "                             ($XDG_DATA_HOME or ~/.local/share, then Tarnholt/Brimvale)\n"
    "  --json                     print scan.json on standard output instead of the summary\n"
    "  --metrics FILE             also write Prometheus text-format metrics to FILE (for the\n"
    "                             node_exporter textfile collector)\n"
    "  --fail-on high|medium|info exit with 1 when a finding of that severity or a more urgent\n"
    "                             one exists\n"
    "  --probe                    also contact every listed host name over TLS (port 443, or\n"
    "                             the port of a host:port entry) and take in the certificates\n"
    "                             it serves; without --probe nothing touches the network\n"
    "  --probe-timeout SECONDS    limit for connect plus handshake, per host (1 to 3600;\n"
    "                             default 5)\n"
    "  --follow-links             also follow symbolic links below the PATHs, to files and\n"
    "                             folders (each folder walked once; devices, FIFOs and\n"
    "                             sockets never opened)\n"
    "  --all-formats              also read Java keystores (JKS, JCEKS), PKCS#12 files\n"
    "                             whatever their name and PKCS#7/CMS bundles (DER or PEM),\n"
    "                             recognised by content\n"
    "  --quiet                    no progress line on standard error\n"
    "  --verbose                  also say why, on standard error: why each file that has a\n"
    "                             certificate extension did not parse, why a path was refused\n"
    "  --help                     print this help\n"
    "\n"
    "Standard output: the verdict, the certificate counts, the number of files examined, the\n"
    "symbolic links not followed and the keystores or bundles not opened (when there are any),\n"
    "and the paths of the three reports (or scan.json with --json). A progress line is shown on\n"
    "standard error only when it is a terminal.\n"
    "\n"
    "Exit status: 0 success; 1 a finding at or above --fail-on; 2 usage error or refused request;\n"
    "3 the reports, the metrics file or standard output could not be written.\n";

struct ScanOptions {
  ScanRequest request;
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> metrics;
  std::optional<Severity> fail_on;
  bool probe_timeout_given = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
};

// A message, and with --verbose the reason behind it.
std::string with_cause(const std::string& message, const std::string& cause, bool verbose) {
  if (!verbose || cause.empty()) return message;
  return message + ": " + cause;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "brimvale scan: %s\nTry 'brimvale scan --help'.\n", message.c_str());
  return kExitUsage;
}

// An option file may be a pipe (/dev/stdin, a shell's <(...)): that keeps a
// password off the disk. A UTF-8 byte-order mark at its start (Windows
// editors write one) is not part of the first line.
Result<std::string> read_option_file(const char* what, const std::filesystem::path& p) {
  auto bytes = read_stream_limited(p, kOptionFileLimit);
  if (!bytes.ok())
    return Error{"cannot read " + std::string(what) + " " + path_display_text(p) + ": " + bytes.error().message, ""};
  if (bytes->size() > kOptionFileLimit)
    return Error{std::string(what) + " " + path_display_text(p) + " is too large", ""};
  std::string text(bytes->begin(), bytes->end());
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// 1 to 3600 in plain decimal digits.
std::optional<int> parse_probe_seconds(std::string_view v) {
  if (v.empty() || v.size() > 4) return std::nullopt;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 3600) return std::nullopt;
  return n;
}

// Parses the arguments after `scan`. Returns an exit status on failure.
std::optional<int> parse_scan_args(int argc, char** argv, ScanOptions& o) {
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      o.request.paths.push_back(path_from_utf8(arg));
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // --name=value or --name value
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    auto flag = [&](bool& b) -> std::optional<int> {
      if (inline_value) return usage_error("option " + std::string(name) + " takes no value");
      b = true;
      return std::nullopt;
    };
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return std::string(*inline_value);
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto missing = [&] { return usage_error("option " + std::string(name) + " needs a value"); };

    if (name == "--help" || name == "-h") {
      if (auto r = flag(o.help)) return r;
    } else if (name == "--stores") {
      if (auto r = flag(o.request.stores)) return r;
    } else if (name == "--json") {
      if (auto r = flag(o.json)) return r;
    } else if (name == "--quiet" || name == "-q") {
      if (auto r = flag(o.quiet)) return r;
    } else if (name == "--verbose") {
      if (auto r = flag(o.verbose)) return r;
    } else if (name == "--hostname") {
      auto v = value();
      if (!v) return missing();
      for (auto& h : split_hostnames(*v)) o.request.hostnames.push_back(std::move(h));
    } else if (name == "--hostnames-file") {
      auto v = value();
      if (!v) return missing();
      auto text = read_option_file("host names file", path_from_utf8(*v));
      if (!text.ok()) return usage_error(text.error().message);
      for (auto& h : split_hostnames(*text)) o.request.hostnames.push_back(std::move(h));
    } else if (name == "--pfx-password") {
      auto v = value();
      if (!v) return missing();
      o.request.pfx_passwords.push_back(std::move(*v));
    } else if (name == "--pfx-password-file") {
      auto v = value();
      if (!v) return missing();
      auto text = read_option_file("password file", path_from_utf8(*v));
      if (!text.ok()) return usage_error(text.error().message);
      for (auto& pw : split_lines(*text)) o.request.pfx_passwords.push_back(std::move(pw));
    } else if (name == "--out") {
      auto v = value();
      if (!v) return missing();
      if (v->empty()) return usage_error("option --out needs a folder");
      o.out = path_from_utf8(*v);
    } else if (name == "--metrics") {
      auto v = value();
      if (!v) return missing();
      if (v->empty()) return usage_error("option --metrics needs a file name");
      o.metrics = path_from_utf8(*v);
    } else if (name == "--fail-on") {
      auto v = value();
      if (!v) return missing();
      if (*v == "high") {
        o.fail_on = Severity::high;
      } else if (*v == "medium") {
        o.fail_on = Severity::medium;
      } else if (*v == "info") {
        o.fail_on = Severity::info;
      } else {
        return usage_error("--fail-on takes high, medium or info, not '" + sanitize_utf8(*v) + "'");
      }
    } else if (name == "--probe") {
      if (auto r = flag(o.request.probe)) return r;
    } else if (name == "--follow-links") {
      if (auto r = flag(o.request.follow_links)) return r;
    } else if (name == "--all-formats") {
      if (auto r = flag(o.request.all_formats)) return r;
    } else if (name == "--probe-timeout") {
      auto v = value();
      if (!v) return missing();
      auto secs = parse_probe_seconds(*v);
      if (!secs) {
        return usage_error("--probe-timeout takes a whole number of seconds from 1 to 3600, not '" + sanitize_utf8(*v) +
                           "'");
      }
      o.request.probe_timeout = std::chrono::seconds(*secs);
      o.probe_timeout_given = true;
    } else {
      return usage_error("unknown option '" + sanitize_utf8(arg) + "'");
    }
  }
  if (o.probe_timeout_given && !o.request.probe) return usage_error("option --probe-timeout needs --probe");
  return std::nullopt;
}

// A live "walking / reading" line on standard error, redrawn a few times a
// second from its own thread until stopped, from the counts the scan last
// reported (update is its progress callback).
class ProgressLine {
 public:
  ProgressLine() : thread_([this] { loop(); }) {}
  ~ProgressLine() { stop(); }

  void update(const ScanProgress& p) {
    std::lock_guard<std::mutex> lock(mu_);
    shown_ = p;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      const ScanProgress p = shown_;
      lock.unlock();  // a slow terminal never holds up the scan
      draw(p);
      lock.lock();
      if (cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) return;
    }
  }

  static void draw(const ScanProgress& p) {
    const auto found = static_cast<unsigned long long>(p.files_found);
    const auto read = static_cast<unsigned long long>(p.files_read);
    const auto hosts = static_cast<unsigned long long>(p.hosts_to_probe);
    const auto probed = static_cast<unsigned long long>(p.hosts_probed);
    if (!p.walk_done) {
      // Reading goes on meanwhile; the count is the walk's, as it goes.
      std::fprintf(stderr, "\r\033[Kwalking the folders: %llu files found so far", found);
    } else if (read == found && probed < hosts) {
      std::fprintf(stderr, "\r\033[Kprobing the host names: %llu of %llu done", probed, hosts);
    } else {
      std::fprintf(stderr, "\r\033[Kreading: %llu of %llu files", read, found);
    }
    std::fflush(stderr);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  ScanProgress shown_;
  bool stopping_ = false;
  std::thread thread_;
};

bool fails_on(const ScanResult& r, Severity threshold) {
  std::uint64_t n = r.counts.findings_high;
  if (threshold != Severity::high) n += r.counts.findings_medium;
  if (threshold == Severity::info) n += r.counts.findings_info;
  return n > 0;
}

std::string summary_text(const ScanResult& r, const ReportPaths& paths) {
  const Counts& c = r.counts;
  std::string out;
  const auto line = [&](std::string_view label, std::uint64_t n) {
    out += label;
    out += std::to_string(n);
    out += '\n';
  };
  out += verdict_for(c).text;
  out += '\n';
  line("certificates: ", c.certs);
  line("expired: ", c.expired);
  line("expiring within 30 days: ", c.expiring_30);
  line("expiring within 31 to 90 days: ", c.expiring_90);
  line("healthy (91 days or more): ", c.ok);
  line("files examined: ", c.files_looked_at);
  const auto left_alone = [&](std::uint64_t n, std::string_view one, std::string_view many) {
    if (n != 0) out += std::to_string(n) + std::string(n == 1 ? one : many) + "\n";
  };
  left_alone(r.left_alone.links, " symbolic link not followed (--follow-links follows it)",
             " symbolic links not followed (--follow-links follows them)");
  left_alone(r.left_alone.containers, " keystore or bundle not opened (--all-formats opens it)",
             " keystores or bundles not opened (--all-formats opens them)");
  out += "report: " + path_display_text(paths.report) + "\n";
  out += "csv: " + path_display_text(paths.csv) + "\n";
  out += "json: " + path_display_text(paths.json) + "\n";
  return out;
}

// Writes all of text to standard output. A failed or short write (a full
// disk, a closed pipe) is the command's failure: a message on standard error
// and exit status 3.
int print(std::string_view text, int status, const char* who) {
  Status s = write_standard_output(text);
  if (s.ok()) return status;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", who, s.error().message.c_str());
  return kExitWrite;
}

int scan_main(int argc, char** argv) {
  ScanOptions o;
  if (auto status = parse_scan_args(argc, argv, o)) return *status;
  if (o.help) return print(kScanHelp, kExitOk, "brimvale scan");
  // Probing the listed hosts is something to scan, too.
  const bool probes = o.request.probe && !o.request.hostnames.empty();
  if (Status s = check_scan_paths(o.request.paths, o.request.stores || probes); !s.ok()) {
    std::fprintf(stderr, "brimvale scan: %s\n", with_cause(s.error().message, s.error().cause, o.verbose).c_str());
    return kExitUsage;
  }

  std::optional<ProgressLine> line;
  ProgressFn progress;
  if (!o.quiet && stderr_is_terminal()) {
    line.emplace();
    progress = [&line](const ScanProgress& p) { line->update(p); };
  }
  const auto started = std::chrono::steady_clock::now();
  ScanResult result = run_scan(o.request, progress);
  const std::chrono::duration<double> scan_duration = std::chrono::steady_clock::now() - started;
  if (line) line->stop();
  if (o.verbose) {
    for (const Finding& f : result.findings) {
      if (f.cause.empty()) continue;
      std::fprintf(stderr, "brimvale scan: %s: %s\n", f.subject.c_str(), with_cause(f.detail, f.cause, true).c_str());
    }
  }

  // Errors name the folder or file they concern.
  std::filesystem::path failed;
  const auto write_error = [&](const Error& e) {
    std::fprintf(stderr, "brimvale scan: %s: %s\n", path_display_text(failed).c_str(), e.message.c_str());
    return kExitWrite;
  };
  Result<std::filesystem::path> folder = o.out ? Result<std::filesystem::path>(*o.out) : scan_output_folder(&failed);
  if (!folder.ok()) return write_error(folder.error());
  Result<ReportPaths> written = write_reports(folder.value(), result, &failed);
  if (!written.ok()) return write_error(written.error());
  if (o.metrics) {
    if (Status s = write_metrics_file(*o.metrics, result, scan_duration); !s.ok()) {
      std::fprintf(stderr, "brimvale scan: %s\n", s.error().message.c_str());
      return kExitWrite;
    }
  }

  const int status = o.fail_on && fails_on(result, *o.fail_on) ? kExitFailOn : kExitOk;
  if (o.json) return print(render_json_dump(result) + "\n", status, "brimvale scan");
  return print(summary_text(result, *written), status, "brimvale scan");
}

}  // namespace

int cli_main(int argc, char** argv) {
  prepare_standard_streams();
  // UTF-8 arguments everywhere (Windows hands argv over in the ANSI code page).
  std::vector<std::string> args = utf8_arguments(argc, argv);
  std::vector<char*> arg_pointers;
  for (std::string& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);
  argv = arg_pointers.data();
  if (argc >= 2) {
    std::string_view first = argv[1];
    if (first == "--version") return print("brimvale " BRIMVALE_VERSION "\n", kExitOk, "brimvale");
    if (first == "--help" || first == "-h") return print(kMainHelp, kExitOk, "brimvale");
    if (first == "scan") return scan_main(argc - 2, argv + 2);
  }
  return open_window(argc, argv);
}

}  // namespace brimvale
