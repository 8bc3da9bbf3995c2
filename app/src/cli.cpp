// The process entry and the `scan` command line.

#include "cli.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acceptance.h"
#include "baseline.h"
#include "brimvale/base/text.h"
#include "brimvale/report/atomic_write.h"
#include "brimvale/report/changes.h"
#include "brimvale/report/records_json.h"
#include "brimvale/report/reports.h"
#include "brimvale/scan/scan.h"
#include "brimvale/version.h"
#include "cli_metrics.h"
#include "cli_summary.h"
#include "cli_terminal.h"
#include "process_text.h"
#include "request.h"
#include "scan_cache.h"
#include "scan_history.h"
#include "scan_options.h"
#include "window_loader.h"

namespace brimvale {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailOn = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWrite = 3;

constexpr char kVersionLine[] = "brimvale " BRIMVALE_VERSION "\n";

constexpr char kMainHelp[] =
    "Brimvale finds the X.509 certificates on this machine and reports how soon each one expires.\n"
    "\n"
    "Usage:\n"
    "  brimvale                     open the window\n"
    "  brimvale scan [options] [PATH...]\n"
    "                               scan from the command line; `brimvale scan --help` lists\n"
    "                               its options\n"
    "  brimvale help [scan]         print this help, or the help of `brimvale scan`\n"
    "  brimvale --help, -h          print this help\n"
    "  brimvale --version, -V       print the version\n"
    "\n"
    "Anything else is a usage error (exit status 2); it never opens the window.\n"
    "\n"
    "The window:\n"
    "  The window is a module of its own, loaded only when the window opens, so the command\n"
#ifdef _WIN32
    "  line never loads it: brimvale-window.dll beside brimvale.exe. It needs the WebView2\n"
    "  runtime.\n"
#else
    "  line never loads it: brimvale-window.so beside the program (a build folder) or in\n"
    "  ../lib/<multiarch>/brimvale from the program's folder (an installed program). It needs a\n"
    "  graphical session (DISPLAY or WAYLAND_DISPLAY).\n"
#endif
    "  When the window cannot open (no display, the module missing or from another build), the\n"
    "  program prints \"error while running Brimvale: \" and the reason, and exits with 101.\n"
    "  The window takes one option:\n"
    "  --automation                 let a WebDriver client drive the window (end-to-end tests)\n"
    "                                 brimvale --automation\n"
    "\n"
    "Exit status:\n"
    "  0    success\n"
    "  1    brimvale scan: a finding at or above --fail-on (not counting those accepted by\n"
    "       --ignore or --accept-superseded)\n"
    "  2    usage error (an unknown command or option, a missing or wrong value, an option file\n"
    "       that cannot be read) or a refused scan (a PATH that does not exist, nothing to scan)\n"
    "  3    the reports, the metrics file, the ignore file or standard output could not be\n"
    "       written\n"
    "  101  the window could not open, or failed while running\n"
    "\n"
    "Environment:\n"
#ifdef _WIN32
    "  none: without --out every scan writes its reports to a new folder scans\\scan-<seconds>\n"
    "  under the roaming application data folder, in Tarnholt\\Brimvale\n"
#else
    "  XDG_DATA_HOME, HOME    the data folder: $XDG_DATA_HOME/Tarnholt/Brimvale, else\n"
    "                         $HOME/.local/share/Tarnholt/Brimvale; every scan without --out\n"
    "                         writes its reports to a new folder scans/scan-<seconds> in it\n"
    "                         (HOME also holds the browser databases that --stores reads)\n"
    "  BRIMVALE_STORE_ROOT    when it names a folder, --stores reads the system stores below it\n"
    "                         as if it were / (<root>/etc/ssl/certs/ca-certificates.crt, ...),\n"
    "                         and the user's browser databases from <root>/home\n"
    "  DISPLAY, WAYLAND_DISPLAY\n"
    "                         the graphical session the window opens on\n"
#endif
    "\n"
    "The manual page brimvale(1) describes all of it.\n";

// The help of `brimvale scan`: this start, the options from their table
// (scan_options_help), the paragraph on ignore files with the kinds from the
// table of finding kinds, this end.
constexpr char kScanHelpStart[] =
    "Usage: brimvale scan [options] [PATH...]\n"
    "\n"
    "Scans the given folders (every file below them; links inside them are followed only with\n"
    "--follow-links) and files, and with --stores the system certificate stores, then writes\n"
    "report.html, inventory.csv and scan.json. At least one PATH or --stores (or --probe with a\n"
    "host name) is required; every PATH must exist. \"--\" ends the options. An option's value\n"
    "follows it as the next argument or after \"=\" (--out=DIR). Below each option, an example.\n"
    "\n";

constexpr char kIgnoreFilesStart[] =
    "One entry per line: FINGERPRINT KIND accepts that kind of finding about a certificate, FINGERPRINT alone every "
    "finding about it. FINGERPRINT is the certificate's SHA-256 (64 hexadecimal digits, colons between pairs "
    "allowed), as report.html, inventory.csv and scan.json show it; KIND is one of ";
constexpr char kIgnoreFilesEnd[] =
    ". A finding about a listed host names the host entry as the finding shows it: FINGERPRINT "
    "served-certificate-mismatch HOST accepts that certificate served at HOST, KIND HOST a finding about HOST that "
    "names no certificate (KIND hostname-not-covered, unreachable or served-certificate-mismatch); an entry "
    "FINGERPRINT served-certificate-mismatch without HOST, as older files have it, accepts that certificate served "
    "at every host, and the summary says so. \"#\" starts a comment. Findings about a file or folder (one that "
    "cannot be read, a container that cannot be opened, a private key file) and obsolete-tls cannot be accepted: "
    "--write-ignore lists "
    "them as comments.";

constexpr char kScanHelpEnd[] =
    "\n"
    "Standard output: the verdict (\"no certificates found in N files\" when there were none),\n"
    "the certificate counts, the files examined, the symbolic links not followed and the\n"
    "keystores or bundles not opened (when there are any), how many could not be read and how\n"
    "many --exclude left out, with --check-keys the private key files and the encrypted keys\n"
    "not checked, the findings by severity, how many the ignore file accepted and how many of\n"
    "its entries matched nothing (\"2 accepted findings no longer occur in FILE\"), then every\n"
    "high and medium finding it did not accept, one line each with where it is (a certificate's\n"
    "first location and \"+N more\"; at most 20, the rest are in report.html), the expiry\n"
    "findings of superseded certificates apart with what superseded them, and the paths of\n"
    "the three reports. With --quiet nothing at all unless a finding reaches --fail-on (or\n"
    "the verdict is not healthy), then the finding lines alone; with --json scan.json instead.\n"
    "A progress line is shown on standard error only when it is a terminal.\n"
    "\n"
    "Exit status: 0 success; 1 a finding at or above --fail-on; 2 usage error or refused request;\n"
    "3 the reports, the metrics file, the ignore file or standard output could not be written.\n";

// Words joined by single spaces into lines of at most `width` characters
// (a longer word stands alone), each line indented and ended by LF.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out, line;
  const auto end_line = [&] {
    out.append(indent, ' ').append(line).append("\n");
    line.clear();
  };
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (word.empty()) continue;
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) end_line();
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) end_line();
  return out;
}

std::string scan_help() {
  const std::string ignore_files = kIgnoreFilesStart + acceptable_kinds_text() + kIgnoreFilesEnd;
  return kScanHelpStart + scan_options_help() + "Ignore files:\n" + wrapped(ignore_files, 2, 92) + kScanHelpEnd;
}

// A message, and with --verbose the reason behind it.
std::string with_cause(const std::string& message, const std::string& cause, bool verbose) {
  if (!verbose || cause.empty()) return message;
  return message + ": " + cause;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "brimvale scan: %s\nTry 'brimvale scan --help'.\n", message.c_str());
  return kExitUsage;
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

// Whether a finding at or above the threshold is left once the accepted
// ones are set aside (Severity orders high before medium before info).
bool fails_on(const ScanResult& r, Severity threshold, const Acceptance& accepted) {
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    if (r.findings[i].severity <= threshold && !accepted(i)) return true;
  }
  return false;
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
  ScanSettings settings;
  if (Status read = read_scan_arguments({argv, static_cast<std::size_t>(argc)}, settings); !read.ok()) {
    return usage_error(read.error().message);
  }
  const ScanRequest& request = settings.request;
  const CommandLineSettings& o = settings.command_line;
  if (o.help) return print(scan_help(), kExitOk, "brimvale scan");
  if (o.version) return print(kVersionLine, kExitOk, "brimvale scan");
  if (o.keep && o.out) return usage_error("option --keep cannot be used with --out");
  if (o.skip_missing) {
    std::erase_if(settings.request.paths, [](const std::filesystem::path& p) {
      // Only what is certainly not there: a path that cannot be looked at
      // is refused as before.
      std::error_code ec;
      return !p.empty() && std::filesystem::status(p, ec).type() == std::filesystem::file_type::not_found;
    });
  }
  // Probing the listed hosts is something to scan, too.
  const bool probes = request.probe && !request.hostnames.empty();
  if (Status s = check_scan_paths(request.paths, request.stores || probes); !s.ok()) {
    std::fprintf(stderr, "brimvale scan: %s\n", with_cause(s.error().message, s.error().cause, o.verbose).c_str());
    return kExitUsage;
  }
  // A scan of nothing would read as a healthy machine.
  if (!request.stores && !probes && every_path_excluded(request)) {
    std::fprintf(stderr, "brimvale scan: nothing was scanned: --exclude left out every path\n");
    return kExitUsage;
  }

  // The scan cache, unless turned off: a cache that cannot be used is said
  // once and replaced after the scan.
  std::optional<OpenedScanCache> cache;
  if (!o.no_cache) cache = open_scan_cache(request);
  if (cache) {
    if (!cache->cache->not_used().empty() && !o.quiet) {
      std::fprintf(stderr, "brimvale scan: scan cache %s not used: %s\n", path_display_text(cache->file).c_str(),
                   cache->cache->not_used().c_str());
    }
    settings.request.cache = cache->cache.get();
  }
  std::optional<ProgressLine> line;
  if (!o.quiet && stderr_is_terminal()) line.emplace();
  ProgressFn progress;
  if (line) progress = [&line](const ScanProgress& p) { line->update(p); };
  const auto started = std::chrono::steady_clock::now();
  ScanResult result = run_scan(request, progress);
  const std::chrono::duration<double> scan_duration = std::chrono::steady_clock::now() - started;
  if (line) line->stop();
  if (cache) {
    // Said only when asked: a data folder that cannot be written (a
    // read-only home) is no reason to speak up on every scan.
    if (Status s = cache->cache->save(cache->file); !s.ok() && o.verbose) {
      std::fprintf(stderr, "brimvale scan: scan cache %s not written: %s\n", path_display_text(cache->file).c_str(),
                   s.error().message.c_str());
    }
    settings.request.cache = nullptr;
  }
  if (o.verbose) {
    for (const Finding& f : result.findings) {
      if (f.cause.empty()) continue;
      std::fprintf(stderr, "brimvale scan: %s: %s\n", f.subject.c_str(), with_cause(f.detail, f.cause, true).c_str());
    }
  }

  // What this run accepts: the exit status, the summary and the metrics
  // count it apart.
  Acceptance accepted;
  if (o.ignore_file) accept_by_baseline(accepted, result, o.baseline);
  if (o.accept_superseded) accept_superseded(accepted, result);

  // Errors name the folder or file they concern.
  std::filesystem::path failed;
  const auto write_error = [&](const Error& e) {
    std::fprintf(stderr, "brimvale scan: %s: %s\n", path_display_text(failed).c_str(), e.message.c_str());
    return kExitWrite;
  };
  Result<std::filesystem::path> folder = o.out ? Result<std::filesystem::path>(*o.out) : scan_output_folder(&failed);
  if (!folder.ok()) return write_error(folder.error());

  // The earlier scan to compare with: the one named, or the newest of the
  // same request in the scans folder.
  const bool own_folder = !o.out && folder->filename() != ".";
  const ScanComparison comparison = compare_with_previous(request, result, *folder, own_folder, o.since);
  const std::optional<ScanChanges>& changes = comparison.changes;
  const std::optional<std::string>& changes_json = comparison.changes_json;

  Result<ReportPaths> written = write_reports(folder.value(), result, &failed, changes_json ? &*changes_json : nullptr);
  if (!written.ok()) return write_error(written.error());
  if (o.metrics) {
    if (Status s = write_metrics_file(*o.metrics, result, scan_duration, accepted, changes ? &*changes : nullptr);
        !s.ok()) {
      std::fprintf(stderr, "brimvale scan: %s\n", s.error().message.c_str());
      return kExitWrite;
    }
  }
  if (o.keep && own_folder) {
    // A folder that cannot be removed is said, and the scan still counts.
    Result<std::size_t> kept = keep_newest_scans(folder->parent_path(), *o.keep);
    if (!kept.ok()) std::fprintf(stderr, "brimvale scan: --keep: cannot remove %s\n", kept.error().message.c_str());
  }

  SummaryOptions summary;
  summary.quiet = o.quiet;
  summary.fail_on = o.fail_on;
  summary.stores = request.stores;
  summary.probed = probes;
  summary.excluding = !request.exclude.empty();
  summary.accepted = accepted.accepted;
  summary.accepted.resize(result.findings.size());
  summary.accepted_superseded = accepted.by_superseded;
  if (o.ignore_file) {
    for (std::size_t i = 0; i < result.findings.size(); ++i) {
      summary.accepted_at_every_host |= accepted_at_every_host(o.baseline, result.findings[i]);
    }
    summary.ignore_file = o.ignore_file;
    summary.ignore_unmatched = baseline_unmatched(o.baseline, result);
  }
  summary.accept_superseded = o.accept_superseded;
  summary.changes = changes ? &*changes : nullptr;
  if (changes_json) summary.changes_file = *folder / "changes.json";
  if (comparison.previous && !changes) {
    summary.no_comparison = path_display_text(*comparison.previous) + ": " + comparison.no_comparison;
  }
  if (o.write_ignore) {
    const std::string text = render_baseline(result, &summary.written_unacceptable);
    // An ignore file is read by the next run: never leave half of one.
    if (Status s = write_file_atomically(*o.write_ignore, text); !s.ok()) {
      std::fprintf(stderr, "brimvale scan: cannot write ignore file %s: %s\n",
                   path_display_text(*o.write_ignore).c_str(), s.error().message.c_str());
      return kExitWrite;
    }
    summary.written_entries = result.findings.size() - summary.written_unacceptable;
    summary.written_ignore_file = o.write_ignore;
  }

  const int status = o.fail_on && fails_on(result, *o.fail_on, accepted) ? kExitFailOn : kExitOk;
  if (o.json) return print(render_json_dump(result) + "\n", status, "brimvale scan");
  return print(summary_text(result, *written, summary), status, "brimvale scan");
}

// The usage error of the top level.
int top_usage_error(const std::string& message) {
  std::fprintf(stderr, "brimvale: %s\nTry 'brimvale --help'.\n", message.c_str());
  return kExitUsage;
}

// Options of the window itself (window_gtk.cpp reads them): the only
// arguments with which the program opens the window.
bool is_window_option(std::string_view arg) { return arg == "--automation"; }

}  // namespace

int cli_main(int argc, char** argv) {
  prepare_standard_streams();
  // UTF-8 arguments everywhere (Windows hands argv over in the ANSI code page).
  std::vector<std::string> args = utf8_arguments(argc, argv);
  std::vector<char*> arg_pointers;
  for (std::string& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);
  argv = arg_pointers.data();
  if (argc < 2) return open_window(argc, argv);
  const std::string_view first = argv[1];
  if (first == "scan") return scan_main(argc - 2, argv + 2);
  if (first == "--help" || first == "-h" || first == "help") {
    if (argc == 2) return print(kMainHelp, kExitOk, "brimvale");
    if (argc == 3 && std::string_view(argv[2]) == "scan") return print(scan_help(), kExitOk, "brimvale");
    return top_usage_error(std::string(argc == 3 ? "no help on '" : "unexpected argument '") + sanitize_utf8(argv[2]) +
                           "'");
  }
  if (first == "--version" || first == "-V") {
    if (argc == 2) return print(kVersionLine, kExitOk, "brimvale");
    return top_usage_error("unexpected argument '" + sanitize_utf8(argv[2]) + "'");
  }
  // Only the window's own options open the window: a typo must not try to.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (is_window_option(arg)) continue;
    if (arg.starts_with("-")) return top_usage_error("unknown option '" + sanitize_utf8(arg) + "'");
    return top_usage_error("unknown command '" + sanitize_utf8(arg) + "'");
  }
  return open_window(argc, argv);
}

}  // namespace brimvale
