/*
 * Defines every option of the scan command in one table, kOptions, where each entry gives its
 * names, its type, its help text, its field on the page and a land function that checks one value
 * and stores it in ScanSettings. The command line, with an optional configuration file read
 * through read_scan_config, and the page's JSON, in array or object form, both end in those same
 * land functions. read_scan_arguments collects the command line first, then lands the file's
 * values for every option the command line leaves alone, then the command line's own values, and
 * only then checks which options need others. scan_options_help builds the help text from the same
 * entries, section by section in kHelpGroups order. Options that read a file go through
 * read_option_file, which caps the size and drops a byte order mark.
 */
#include "scan_options.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/walk/file_io.h"
#include "brimvale/walk/path_glob.h"
#include "request.h"

namespace brimvale {
namespace {

// Option files (host names, passwords) are small; anything larger is a mistake.
constexpr std::uint64_t kOptionFileLimit = 16u << 20;

// ---- where values land ------------------------------------------------------

template <bool ScanRequest::*member>
Status request_flag(ScanSettings& s, const OptionValue& v) {
  // Shared by every ScanRequest flag: v.on is always true for a flag given on the command line,
  // while a configuration file or the page may pass false, which switches the flag back off.
  s.request.*member = v.on;
  return ok_status();
}

// Same as request_flag, for flags that live in CommandLineSettings rather than in the request.
template <bool CommandLineSettings::*member>
Status command_line_flag(ScanSettings& s, const OptionValue& v) {
  s.command_line.*member = v.on;
  return ok_status();
}

Status add_path(ScanSettings& s, const OptionValue& v) {
  // Repeatable: each operand, configuration "path" line or page array item appends one path, in
  // the order landed.
  s.request.paths.push_back(path_from_utf8(v.text));
  return ok_status();
}

Status add_hostnames(ScanSettings& s, const OptionValue& v) {
  // One value may hold several host names; each one split_hostnames yields is appended, so
  // repeated --hostname options accumulate.
  for (std::string& h : split_hostnames(v.text)) s.request.hostnames.push_back(std::move(h));
  return ok_status();
}

Status add_hostnames_file(ScanSettings& s, const OptionValue& v) {
  Result<std::string> text = read_option_file("host names file", path_from_utf8(v.text));
  if (!text.ok()) return text.error();
  // The file's whole text goes through the same splitting as a --hostname value; a read failure is
  // returned unchanged, since read_option_file already names the file.
  return add_hostnames(s, OptionValue{true, *text});
}

// Patterns starting with ./ or ../ start from the current folder (from the
// root when it cannot be known).
Status add_exclude(ScanSettings& s, const OptionValue& v) {
  std::error_code ec;
  // The error_code form reports a failure of current_path instead of throwing; the base then falls
  // back to the root, as the comment above says.
  const std::filesystem::path here = std::filesystem::current_path(ec);
  Result<PathGlob> glob = PathGlob::compile(v.text, ec ? std::filesystem::path("/") : here);
  // Only the compile message is kept, prefixed by the option name; the glob is moved in only after
  // it compiled, so a bad pattern adds nothing.
  if (!glob.ok()) return Error{"option --exclude: " + glob.error().message, ""};
  s.request.exclude.push_back(std::move(*glob));
  return ok_status();
}

Status add_pfx_password(ScanSettings& s, const OptionValue& v) {
  // Each --pfx-password value is one password; nothing is split here.
  s.request.pfx_passwords.emplace_back(v.text);
  return ok_status();
}

Status add_pfx_password_file(ScanSettings& s, const OptionValue& v) {
  Result<std::string> text = read_option_file("password file", path_from_utf8(v.text));
  if (!text.ok()) return text.error();
  // Each line split_lines yields becomes one password, appended after the passwords already
  // landed.
  for (std::string& pw : split_lines(*text)) s.request.pfx_passwords.push_back(std::move(pw));
  return ok_status();
}

// 1 to 3600 in plain decimal digits.
std::optional<int> parse_probe_seconds(std::string_view v) {
  // At most four characters keeps n at or below 9999, so the sum cannot overflow, and the range is
  // checked after the loop. For example "0005" gives 5, "3601" and "0" are refused, and "+5" or "
  // 5" fail on their first character.
  if (v.empty() || v.size() > 4) return std::nullopt;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 3600) return std::nullopt;
  return n;
}

Status set_probe_timeout(ScanSettings& s, const OptionValue& v) {
  const std::optional<int> secs = parse_probe_seconds(v.text);
  if (!secs) {
    // The rejected text goes through sanitize_utf8 before it is echoed in the message.
    return Error{"--probe-timeout takes a whole number of seconds from 1 to 3600, not '" + sanitize_utf8(v.text) + "'",
                 ""};
  }
  // Only reached for a value in range, so probe_timeout holds 1 to 3600 seconds; a later value
  // replaces an earlier one.
  s.request.probe_timeout = std::chrono::seconds(*secs);
  return ok_status();
}

Status set_out(ScanSettings& s, const OptionValue& v) {
  // An empty value is refused whether it came from --out= or from a configuration line; a later
  // --out replaces the earlier folder.
  if (v.text.empty()) return Error{"option --out needs a folder", ""};
  s.command_line.out = path_from_utf8(v.text);
  return ok_status();
}

// The file an option writes: never an empty name.
Status set_file(std::optional<std::filesystem::path>& file, std::string_view option, std::string_view name) {
  // Shared by --metrics and --write-ignore, so both refuse an empty name with the same wording; a
  // repeated option keeps the last name.
  if (name.empty()) return Error{"option " + std::string(option) + " needs a file name", ""};
  file = path_from_utf8(name);
  return ok_status();
}

Status set_metrics(ScanSettings& s, const OptionValue& v) {
  return set_file(s.command_line.metrics, "--metrics", v.text);
}

Status set_write_ignore(ScanSettings& s, const OptionValue& v) {
  return set_file(s.command_line.write_ignore, "--write-ignore", v.text);
}

Status set_ignore(ScanSettings& s, const OptionValue& v) {
  CommandLineSettings& c = s.command_line;
  if (v.text.empty()) return Error{"option --ignore needs a file name", ""};
  // ignore_file is set only at the end, after a successful read and parse, so this test sees an
  // earlier --ignore that worked, and a failed one leaves nothing behind.
  if (c.ignore_file) return Error{"option --ignore may be given once", ""};
  const std::filesystem::path file = path_from_utf8(v.text);
  Result<std::string> text = read_option_file("ignore file", file);
  if (!text.ok()) return text.error();
  // The baseline is parsed now, so a malformed ignore file stops the argument reading with the
  // file's path in the message.
  Result<Baseline> parsed = parse_baseline(*text);
  if (!parsed.ok()) return Error{"ignore file " + path_display_text(file) + ", " + parsed.error().message, ""};
  c.baseline = std::move(*parsed);
  c.ignore_file = file;
  return ok_status();
}

Status set_since(ScanSettings& s, const OptionValue& v) {
  // The value is only checked for being non-empty; whether it names a scan.json or a folder is not
  // looked at here.
  if (v.text.empty()) return Error{"option --since needs a scan.json or a scan folder", ""};
  s.command_line.since = path_from_utf8(v.text);
  return ok_status();
}

// 1 to 100000 in plain decimal digits.
Status set_keep(ScanSettings& s, const OptionValue& v) {
  // Up to six characters bounds n by 999999, well inside size_t. Once a non-digit is seen, digits
  // stays false and n stops growing, though the loop runs on. "000030" gives 30; "100001", "0",
  // "1e3" and any seven-character value are refused.
  std::size_t n = 0;
  bool digits = !v.text.empty() && v.text.size() <= 6;
  for (char c : v.text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!digits || n < 1 || n > 100000) {
    return Error{"--keep takes a whole number of scans from 1 to 100000, not '" + sanitize_utf8(v.text) + "'", ""};
  }
  // A later --keep replaces the earlier count.
  s.command_line.keep = n;
  return ok_status();
}

Status set_fail_on(ScanSettings& s, const OptionValue& v) {
  // Only the three names severity_name gives for high, medium and info are accepted, compared
  // exactly with no case folding.
  for (Severity severity : {Severity::high, Severity::medium, Severity::info}) {
    if (v.text == severity_name(severity)) {
      s.command_line.fail_on = severity;
      return ok_status();
    }
  }
  return Error{"--fail-on takes high, medium or info, not '" + sanitize_utf8(v.text) + "'", ""};
}

// ---- the table ----------------------------------------------------------------

constexpr ScanOption kOptions[] = {
    {.name = "", .type = OptionType::paths, .page_key = "paths", .page_position = 0, .land = add_path},

    {.name = "stores",
     .type = OptionType::flag,
     .page_key = "stores",
     .page_position = 1,
     .land = request_flag<&ScanRequest::stores>,
     .group = HelpGroup::what_to_scan,
     .help = "also read the system certificate stores",
     .examples = "brimvale scan --stores"},
    {.name = "hostname",
     .type = OptionType::text,
     .page_key = "hostnames",
     .page_position = 3,
     .land = add_hostnames,
     .group = HelpGroup::what_to_scan,
     .value_name = "NAME",
     .help = "a host name that must be covered by an unexpired certificate\n"
             "(repeatable)",
     .examples = "brimvale scan --hostname shop.example --hostname mail.example"},
    {.name = "hostnames-file",
     .type = OptionType::text,
     .land = add_hostnames_file,
     .group = HelpGroup::what_to_scan,
     .value_name = "FILE",
     .help = "host names, one per line; blank lines and lines starting\n"
             "with # are ignored; FILE may be a pipe, such as /dev/stdin",
     .examples = "brimvale scan --hostnames-file /etc/brimvale/hosts /etc/ssl"},
    {.name = "exclude",
     .type = OptionType::text,
     .land = add_exclude,
     .group = HelpGroup::what_to_scan,
     .value_name = "PATTERN",
     .help = "leave out every folder and file whose full path matches PATTERN\n"
             "(repeatable): * matches within a name, ** across folders, ? one\n"
             "character; a PATTERN starting with / is matched from the root,\n"
             "one starting with ./ or ../ from the current folder, any other\n"
             "at any depth; a PATTERN ending in / matches folders only. An\n"
             "excluded folder is not entered, an excluded file not read",
     .examples = "brimvale scan --exclude pki/expired --exclude '*.bak' /etc\n"
                 "brimvale scan --exclude '/srv/**/backup/' /srv"},
    {.name = "pfx-password",
     .type = OptionType::texts,
     .page_key = "pfx_passwords",
     .page_position = 2,
     .land = add_pfx_password,
     .group = HelpGroup::what_to_scan,
     .value_name = "PASSWORD",
     .help = "a password to try on locked PFX/PKCS#12 files (repeatable).\n"
             "Visible to other local users in the process list: prefer\n"
             "--pfx-password-file",
     .examples = "brimvale scan --pfx-password changeit ~/keystores"},
    {.name = "pfx-password-file",
     .type = OptionType::text,
     .land = add_pfx_password_file,
     .group = HelpGroup::what_to_scan,
     .value_name = "FILE",
     .help = "passwords, one per line (an empty line is the empty password);\n"
             "FILE may be a pipe, such as /dev/stdin",
     .examples = "brimvale scan --pfx-password-file /dev/stdin ~/keystores <passwords"},
    {.name = "skip-missing",
     .type = OptionType::flag,
     .command_line_only = true,
     .land = command_line_flag<&CommandLineSettings::skip_missing>,
     .group = HelpGroup::what_to_scan,
     .help = "leave out a PATH that does not exist instead of refusing the\n"
             "scan (one configuration for machines of different roles); at\n"
             "least one must exist, or --stores or --probe be given",
     .examples = "brimvale scan --skip-missing /etc/letsencrypt /etc/kubernetes/pki"},
    {.name = "probe",
     .type = OptionType::flag,
     .page_key = "probe",
     .land = request_flag<&ScanRequest::probe>,
     .group = HelpGroup::what_to_scan,
     .help = "also contact every listed host name over TLS (port 443, or\n"
             "the port of a host:port entry) and take in the certificates\n"
             "it serves; an entry smtp://, submission://, imap://, pop3://,\n"
             "ftp://, ldap:// or postgres:// (then host[:port]) starts TLS\n"
             "after that protocol's plain-text step (STARTTLS); without\n"
             "--probe nothing touches the network",
     .examples = "brimvale scan --probe --hostname shop.example:8443 --hostname smtp://mail.example"},
    {.name = "probe-timeout",
     .type = OptionType::text,
     .needs = "probe",
     .land = set_probe_timeout,
     .group = HelpGroup::what_to_scan,
     .value_name = "SECONDS",
     .help = "limit for name lookup, connect and handshake, per host (1 to\n"
             "3600; default 5); hosts are probed 64 at a time, so N hosts\n"
             "take at most ceil(N/64) times SECONDS",
     .examples = "brimvale scan --probe --probe-timeout 20 --hostname shop.example"},
    {.name = "follow-links",
     .type = OptionType::flag,
     .page_key = "follow_links",
     .land = request_flag<&ScanRequest::follow_links>,
     .group = HelpGroup::what_to_scan,
     .help = "also follow symbolic links below the PATHs, to files and\n"
             "folders (each folder walked once; devices, FIFOs and\n"
             "sockets never opened)",
     .examples = "brimvale scan --follow-links /etc/letsencrypt/live"},
    {.name = "all-formats",
     .type = OptionType::flag,
     .page_key = "all_formats",
     .land = request_flag<&ScanRequest::all_formats>,
     .group = HelpGroup::what_to_scan,
     .help = "also read Java keystores (JKS, JCEKS), PKCS#12 files\n"
             "whatever their name and PKCS#7/CMS bundles (DER or PEM),\n"
             "recognised by content, and certificates embedded in text\n"
             "(Base64 values as in kubeconfig files, PEM in JSON strings)",
     .examples = "brimvale scan --all-formats /etc/ssl/certs/java"},
    {.name = "check-keys",
     .type = OptionType::flag,
     .page_key = "check_keys",
     .land = request_flag<&ScanRequest::check_keys>,
     .group = HelpGroup::what_to_scan,
     .help = "also recognise private keys (PEM, unencrypted PKCS#8 DER,\n"
             "keys in opened PKCS#12 files), match each to the certificates\n"
             "by public key and report keys others may read, keys that do\n"
             "not belong to the certificate named like them and keys of no\n"
             "certificate; encrypted keys are counted, not checked",
     .examples = "brimvale scan --check-keys /etc/letsencrypt/live /etc/ssl"},

    {.name = "out",
     .type = OptionType::text,
     .command_line_only = true,
     .land = set_out,
     .group = HelpGroup::what_to_write,
     .value_name = "DIR",
     .help = "write the three reports into DIR (created if missing); default:\n"
             "a new folder scans/scan-<seconds> under the user data folder\n"
             "($XDG_DATA_HOME or ~/.local/share, then Tarnholt/Brimvale)",
     .examples = "brimvale scan --out /var/lib/brimvale/latest /etc/ssl"},
    {.name = "since",
     .type = OptionType::text,
     .command_line_only = true,
     .land = set_since,
     .group = HelpGroup::what_to_write,
     .value_name = "FILE",
     .help = "compare with this earlier scan (its scan.json, or its folder)\n"
             "instead of the newest earlier scan of the same request in the\n"
             "scans folder; needed to compare when --out is given",
     .examples = "brimvale scan --out /var/lib/brimvale/today --since /var/lib/brimvale/yesterday /etc/ssl"},
    {.name = "keep",
     .type = OptionType::text,
     .page_key = "keep",
     .land = set_keep,
     .group = HelpGroup::what_to_write,
     .value_name = "N",
     .help = "after the scan, remove all but the newest N scan folders that\n"
             "Brimvale made in the scans folder (never anything else; not\n"
             "with --out)",
     .examples = "brimvale scan --keep 30 --stores"},
    {.name = "json",
     .type = OptionType::flag,
     .command_line_only = true,
     .land = command_line_flag<&CommandLineSettings::json>,
     .group = HelpGroup::what_to_write,
     .help = "print scan.json on standard output instead of the summary",
     .examples = "brimvale scan --json /etc/ssl | jq .counts"},
    {.name = "metrics",
     .type = OptionType::text,
     .command_line_only = true,
     .land = set_metrics,
     .group = HelpGroup::what_to_write,
     .value_name = "FILE",
     .help = "also write Prometheus text-format metrics to FILE, for the\n"
             "node_exporter textfile collector (on Debian its folder is\n"
             "/var/lib/prometheus/node-exporter)",
     .examples = "brimvale scan --stores --metrics brimvale.prom"},
    {.name = "write-ignore",
     .type = OptionType::text,
     .command_line_only = true,
     .land = set_write_ignore,
     .group = HelpGroup::what_to_write,
     .value_name = "FILE",
     .help = "also write an ignore file that accepts every finding of this\n"
             "scan (see \"Ignore files\" below)",
     .examples = "brimvale scan --stores --write-ignore /etc/brimvale/accepted"},

    {.name = "fail-on",
     .type = OptionType::text,
     .command_line_only = true,
     .land = set_fail_on,
     .group = HelpGroup::when_to_fail,
     .value_name = "high|medium|info",
     .help = "exit with 1 when a finding of that severity or a more urgent\n"
             "one exists",
     .examples = "brimvale scan --fail-on high /etc/ssl"},
    {.name = "ignore",
     .type = OptionType::text,
     .command_line_only = true,
     .land = set_ignore,
     .group = HelpGroup::when_to_fail,
     .value_name = "FILE",
     .help = "findings that FILE accepts do not count toward --fail-on; the\n"
             "summary says how many it accepted; the reports are unchanged",
     .examples = "brimvale scan --stores --ignore /etc/brimvale/accepted --fail-on high"},
    {.name = "accept-superseded",
     .type = OptionType::flag,
     .command_line_only = true,
     .land = command_line_flag<&CommandLineSettings::accept_superseded>,
     .group = HelpGroup::when_to_fail,
     .help = "the expiry findings of superseded certificates (a newer,\n"
             "unexpired certificate for the same names is in the same scan)\n"
             "do not count toward --fail-on; the summary says how many",
     .examples = "brimvale scan --accept-superseded --fail-on high /etc/letsencrypt"},

    {.name = "config",
     .type = OptionType::text,
     .command_line_only = true,
     .in_config_file = false,
     .group = HelpGroup::other,
     .value_name = "FILE",
     .help = "read options from FILE, one \"key = value\" per line: the keys\n"
             "are the long option names, \"path\" for a PATH, each repeated\n"
             "as the option is; a flag takes yes or no; a line starting with\n"
             "# is a comment. An option given on the command line replaces\n"
             "every value the file gives it",
     .examples = "brimvale scan --config /etc/brimvale/scan.conf --out /tmp/check"},
    {.name = "no-cache",
     .type = OptionType::flag,
     .command_line_only = true,
     .land = command_line_flag<&CommandLineSettings::no_cache>,
     .group = HelpGroup::other,
     .help = "read every file, and neither read nor replace the scan cache\n"
             "(scan-cache in the user data folder, which lets a scan take\n"
             "what an earlier one read from the files that have not changed\n"
             "since; not used with --check-keys); the results are the same",
     .examples = "brimvale scan --no-cache /etc/ssl"},
    {.name = "quiet",
     .short_name = "-q",
     .type = OptionType::flag,
     .command_line_only = true,
     .land = command_line_flag<&CommandLineSettings::quiet>,
     .group = HelpGroup::other,
     .help = "print nothing unless a finding not accepted reaches --fail-on\n"
             "(without --fail-on: unless the verdict is other than healthy),\n"
             "then only the finding lines; no progress line. The exit status\n"
             "is the same",
     .examples = "brimvale scan --quiet --fail-on high /etc/ssl"},
    {.name = "verbose",
     .type = OptionType::flag,
     .command_line_only = true,
     .land = command_line_flag<&CommandLineSettings::verbose>,
     .group = HelpGroup::other,
     .help = "also say why, on standard error: why each file that has a\n"
             "certificate extension did not parse, why a path was refused",
     .examples = "brimvale scan --verbose ~/certs"},
    {.name = "help",
     .short_name = "-h",
     .type = OptionType::flag,
     .command_line_only = true,
     .in_config_file = false,
     .land = command_line_flag<&CommandLineSettings::help>,
     .group = HelpGroup::other,
     .help = "print this help",
     .examples = "brimvale scan --help"},
    {.name = "version",
     .short_name = "-V",
     .type = OptionType::flag,
     .command_line_only = true,
     .in_config_file = false,
     .land = command_line_flag<&CommandLineSettings::version>,
     .group = HelpGroup::other,
     .help = "print the version",
     .examples = "brimvale scan --version"},
};

// scan_operands_option, option_for_key and scan_option_for_argument rely on the PATH operands
// sitting at index 0 with an empty name; this stops the build if the table is reordered.
static_assert(kOptions[0].type == OptionType::paths && kOptions[0].name.empty(), "the PATH operands come first");

// The order of the help's sections; an option appears only under the section whose group it has.
constexpr struct {
  HelpGroup group;
  std::string_view title;
} kHelpGroups[] = {
    {HelpGroup::what_to_scan, "What to scan:"},
    {HelpGroup::what_to_write, "What to write:"},
    {HelpGroup::when_to_fail, "When to fail:"},
    {HelpGroup::other, "Other options:"},
};

// Each line of `lines` (apart by "\n"), indented and ended by LF.
void append_lines(std::string& out, std::string_view lines, std::size_t indent) {
  // The loop stops when the rest is empty, so a trailing "\n" adds no blank line, while an empty
  // line in the middle gives an indented blank line; "a\nb" with indent 2 becomes "  a\n  b\n".
  while (!lines.empty()) {
    const std::size_t lf = lines.find('\n');
    out.append(indent, ' ').append(lines.substr(0, lf)).append("\n");
    // npos from find means the last piece was just appended whole, since substr(0, npos) takes
    // everything.
    lines = lf == std::string_view::npos ? std::string_view() : lines.substr(lf + 1);
  }
}

// ---- the page's fields ---------------------------------------------------------

// How the page's errors name start_scan's argument.
constexpr std::string_view kStruct = "struct ScanIn";

Error invalid_type(const json::Value& v, std::string_view expected) {
  // The message form shared by all of the page's type errors: what was found, as
  // describe_unexpected words it, then what the field needs.
  return Error{"invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected), {}};
}

// One field's value, checked against its option's type, landed in `s`.
Status read_field(const ScanOption& o, const json::Value& v, ScanSettings& s) {
  // Each type accepts exactly one JSON kind; anything else, null included, is a type error.
  switch (o.type) {
    case OptionType::flag:
      if (v.kind != json::Kind::boolean) return invalid_type(v, "a boolean");
      // A page flag may be false, which clears the member through request_flag or
      // command_line_flag.
      return o.land(s, OptionValue{v.boolean, {}});
    case OptionType::text:
      if (v.kind != json::Kind::string) return invalid_type(v, "a string");
      return o.land(s, OptionValue{true, v.string});
    case OptionType::texts:
    case OptionType::paths:
      // texts and paths take an array of strings, one land call per item.
      if (v.kind != json::Kind::array) return invalid_type(v, "a sequence");
      // All items are type-checked before any is landed, so an array with a bad item adds none of
      // its strings to s.
      for (const json::Value& item : v.items) {
        if (item.kind != json::Kind::string) {
          return invalid_type(item, o.type == OptionType::paths ? "path string" : "a string");
        }
      }
      for (const json::Value& item : v.items) {
        // A failing land stops at that item, with the earlier items already in s.
        if (Status landed = o.land(s, OptionValue{true, item.string}); !landed.ok()) return landed;
      }
      return ok_status();
  }
  // Reached only for a type value outside the listed cases.
  return ok_status();
}

// The options the page sends as fields, and of those the required ones in
// the order of the array form (the order a missing one is reported in).
struct PageFields {
  // Every option with a page_key, in table order; these are the keys the object form recognises.
  std::vector<const ScanOption*> all;
  // Indexed by page_position: slot i is the option the array form reads at position i; options
  // with a negative position are optional and only reachable in the object form.
  std::vector<const ScanOption*> required;
};

const PageFields& page_fields() {
  // Built once, on first use, from kOptions, which never changes, then shared by every
  // read_scan_input call.
  static const PageFields fields = [] {
    PageFields f;
    for (const ScanOption& o : kOptions) {
      if (o.page_key.empty()) continue;
      f.all.push_back(&o);
      if (o.page_position < 0) continue;
      const auto at = static_cast<std::size_t>(o.page_position);
      // Grows the vector so positions can be filled in any table order; with positions 0 to 3 it
      // ends with four slots.
      if (f.required.size() <= at) f.required.resize(at + 1, nullptr);
      f.required[at] = &o;
    }
    return f;
  }();
  return fields;
}

}  // namespace

// The whole table, the operands entry first.
std::span<const ScanOption> scan_options() { return kOptions; }

const ScanOption* scan_option_for_argument(std::string_view argument) {
  for (const ScanOption& o : kOptions) {
    // The operands entry has no name and is never returned for an argument.
    if (o.name.empty()) continue;
    // Short names are compared exactly, as "-q", "-h" or "-V"; long names need the two dashes and
    // the whole name, so "--kee" or "--keeps" find nothing rather than matching by prefix.
    if (argument == o.short_name) return &o;
    if (argument.size() == o.name.size() + 2 && argument.starts_with("--") && argument.substr(2) == o.name) return &o;
  }
  return nullptr;
}

// Index 0, as the static_assert above guarantees.
const ScanOption& scan_operands_option() { return kOptions[0]; }

std::string scan_options_help() {
  std::string out;
  for (const auto& [group, title] : kHelpGroups) {
    out.append(title).append("\n");
    for (const ScanOption& o : kOptions) {
      if (o.group != group) continue;
      // Built as "  --name", then ", -q" when there is a short name, then the value name: "
      // --keep N" is 10 characters, "  --quiet, -q" has no value name.
      std::string names = "  --" + std::string(o.name);
      if (!o.short_name.empty()) names.append(", ").append(o.short_name);
      if (!o.value_name.empty()) names.append(" ").append(o.value_name);
      // The names, then the description from its column on (on the next
      // line when the names reach it).
      out += names;
      // Names shorter than kHelpColumn are padded to it, "  --keep N" by kHelpColumn minus 10
      // spaces; names that reach it end their line, and the description starts on the next one,
      // indented to the column.
      if (names.size() < kHelpColumn) {
        out.append(kHelpColumn - names.size(), ' ');
      } else {
        out.append("\n").append(kHelpColumn, ' ');
      }
      // The first help line follows the names; the remaining help lines start at the column, and
      // the example lines two columns further in.
      const std::size_t lf = o.help.find('\n');
      out.append(o.help.substr(0, lf)).append("\n");
      if (lf != std::string_view::npos) append_lines(out, o.help.substr(lf + 1), kHelpColumn);
      append_lines(out, o.examples, kHelpColumn + 2);
    }
    // A blank line ends each section, the last one included.
    out += "\n";
  }
  return out;
}

// Used for the host names, password, ignore and configuration files; what is the word that names
// the file in error messages.
Result<std::string> read_option_file(const char* what, const std::filesystem::path& p) {
  // The cap is handed to read_stream_limited; the size check after it reports a file beyond
  // kOptionFileLimit (16 << 20 bytes, 16 MiB) as too large.
  auto bytes = read_stream_limited(p, kOptionFileLimit);
  if (!bytes.ok())
    return Error{"cannot read " + std::string(what) + " " + path_display_text(p) + ": " + bytes.error().message, ""};
  if (bytes->size() > kOptionFileLimit)
    return Error{std::string(what) + " " + path_display_text(p) + " is too large", ""};
  std::string text(bytes->begin(), bytes->end());
  // A leading UTF-8 byte order mark is removed, so the first line's key, host name or password
  // does not start with it.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

namespace {

// One value for one option, as the command line gave it.
struct GivenValue {
  const ScanOption* option;
  // Stays true for everything from the command line: a flag there can only be switched on.
  bool on = true;
  std::string text;
};

// Carriage return counts as space, so lines ending in CRLF trim to the same text as lines ending
// in LF.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  return v;
}

// The option a configuration file's key names: a long name, or "path" for
// the PATH operands.
const ScanOption* option_for_key(std::string_view key) {
  // "path" is checked first; an empty key must be refused before the loop, because the operands
  // entry's empty name would otherwise match it.
  if (key == "path") return &scan_operands_option();
  if (key.empty()) return nullptr;
  for (const ScanOption& o : scan_options()) {
    if (o.name == key) return &o;
  }
  return nullptr;
}

// The lines of a configuration file as values of their options.
Result<std::vector<ConfigValue>> parse_config(std::string_view text) {
  std::vector<ConfigValue> out;
  // Counts every line, blank and comment lines included, so the numbers in messages match the
  // file.
  std::size_t n = 0;
  while (!text.empty()) {
    ++n;
    const std::size_t lf = text.find('\n');
    const std::string_view raw = text.substr(0, lf);
    // A final line without LF is still parsed; a trailing LF ends the loop with no extra empty
    // line.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    const auto error = [&](const std::string& message) {
      return Error{"line " + std::to_string(n) + ": " + message, ""};
    };
    // Checked on the untrimmed line, so a NUL anywhere in it refuses the whole file at that line
    // number.
    if (raw.find('\0') != std::string_view::npos) return error("holds a NUL byte");
    const std::string_view line = trimmed(raw);
    // Only a # at the start, after leading spaces, makes a comment; a # after the = stays part of
    // the value.
    if (line.empty() || line.front() == '#') continue;
    // Split at the first =, so a value may itself contain = signs.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return error("expected KEY = VALUE, found '" + sanitize_utf8(line) + "'");
    const std::string_view key = trimmed(line.substr(0, eq));
    std::string_view value = trimmed(line.substr(eq + 1));
    // Quotes keep spaces at either end, or give an empty value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const ScanOption* option = option_for_key(key);
    if (option == nullptr) return error("unknown key '" + sanitize_utf8(key) + "'");
    // Refuses config, help and version, so config's entry, which has no land function, is never
    // landed from a file; the key needs no sanitising here because it matched a known name.
    if (!option->in_config_file) return error("'" + std::string(key) + "' can only be given on the command line");
    // The line number travels with the value, so a land failure later can still name its line.
    ConfigValue given{option, true, std::string(value), n};
    // Flags take only yes/true or no/false, exactly as written; a false value is kept so it can
    // switch the flag off, and the text is dropped since flags carry none.
    if (option->type == OptionType::flag) {
      if (value == "yes" || value == "true") {
        given.on = true;
      } else if (value == "no" || value == "false") {
        given.on = false;
      } else {
        return error(std::string(key) + " takes yes or no, not '" + sanitize_utf8(value) + "'");
      }
      given.text.clear();
    }
    out.push_back(std::move(given));
  }
  return out;
}

}  // namespace

Result<std::vector<ConfigValue>> read_scan_config(const std::filesystem::path& file) {
  const std::string name = "configuration file " + path_display_text(file);
  std::error_code ec;
  // A folder gets its own message; if the test itself fails, ec absorbs it and read_option_file
  // reports the problem.
  if (std::filesystem::is_directory(file, ec)) return Error{name + " is a folder", ""};
  Result<std::string> text = read_option_file("configuration file", file);
  if (!text.ok()) return text.error();
  Result<std::vector<ConfigValue>> parsed = parse_config(*text);
  // Parse errors already start with "line N: " and gain the file's name in front; read errors are
  // returned unchanged, since they name the file.
  if (!parsed.ok()) return Error{name + ", " + parsed.error().message, ""};
  return parsed;
}

Status read_scan_arguments(std::span<char* const> args, ScanSettings& s) {
  const std::span<const ScanOption> options = scan_options();
  const ScanOption& operands = scan_operands_option();
  // Every option pointer points into the table, so its offset is its index in the given and
  // on_command_line vectors.
  const auto index_of = [&](const ScanOption* o) { return static_cast<std::size_t>(o - options.data()); };
  // First what the command line says, then the configuration file it names
  // (if any) for every option the command line leaves alone.
  std::vector<GivenValue> command_line;
  std::optional<std::filesystem::path> config;
  bool options_done = false;
  // Phase one only collects: nothing is landed until the configuration file, if any, has been
  // read, so the command line can override it option by option.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Operands are everything after --, an empty argument, one not starting with -, and a lone -.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      command_line.push_back(GivenValue{&operands, true, std::string(arg)});
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // --name=value or --name value
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Only long options may carry =value; "-q=x" is looked up whole and refused as unknown. The
    // value may be empty, as in --out=, which the land function then judges.
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    const ScanOption* option = scan_option_for_argument(name);
    if (option == nullptr) return Error{"unknown option '" + sanitize_utf8(arg) + "'", ""};
    GivenValue given{option, true, {}};
    if (option->type == OptionType::flag) {
      // --probe=yes is refused; a flag is switched on by its name alone.
      if (inline_value) return Error{"option " + std::string(name) + " takes no value", ""};
    } else if (inline_value) {
      given.text = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even when it starts with -, so --exclude -old
      // works; i moves past it.
      given.text = args[++i];
    } else {
      return Error{"option " + std::string(name) + " needs a value", ""};
    }
    // --config is the one entry without a land function: it is remembered instead of buffered, may
    // appear once and needs a non-empty name.
    if (option->land == nullptr) {  // --config
      if (config) return Error{"option --config may be given once", ""};
      if (given.text.empty()) return Error{"option --config needs a file name", ""};
      config = path_from_utf8(given.text);
      continue;
    }
    command_line.push_back(std::move(given));
  }

  std::vector<bool> given(options.size(), false);
  std::vector<bool> on_command_line(options.size(), false);
  // Any value on the command line marks its option, operands included: one PATH there makes every
  // "path" line of the file ignored.
  for (const GivenValue& g : command_line) on_command_line[index_of(g.option)] = true;
  // --help or --version on the command line skip the configuration file, so a broken or unreadable
  // one cannot block them.
  const bool only_help = on_command_line[index_of(scan_option_for_argument("--help"))] ||
                         on_command_line[index_of(scan_option_for_argument("--version"))];
  if (config && !only_help) {
    Result<std::vector<ConfigValue>> values = read_scan_config(*config);
    if (!values.ok()) return values.error();
    for (const ConfigValue& v : *values) {
      const std::size_t k = index_of(v.option);
      // The override is per option, not per value, as the --config help text says.
      if (on_command_line[k]) continue;  // the command line overrides the file
      if (Status landed = v.option->land(s, OptionValue{v.on, v.text}); !landed.ok()) {
        return Error{"configuration file " + path_display_text(*config) + ", line " + std::to_string(v.line) + ": " +
                         landed.error().message,
                     ""};
      }
      // A flag set to no does not count as given, so "probe = no" does not satisfy the need of
      // --probe-timeout for --probe.
      if (v.on) given[k] = true;
    }
  }
  // Command-line values land after the file's, in the order typed, so for a single-value option
  // the last one wins.
  for (const GivenValue& g : command_line) {
    if (Status landed = g.option->land(s, OptionValue{g.on, g.text}); !landed.ok()) return landed;
    given[index_of(g.option)] = true;
  }
  // needs is checked after everything has landed, so the order of the options does not matter.
  // Example: --probe-timeout 20 without --probe, or with probe given only as no in the file, fails
  // with "option --probe-timeout needs --probe".
  for (std::size_t k = 0; k < options.size(); ++k) {
    const ScanOption& o = options[k];
    if (!given[k] || o.needs.empty()) continue;
    const ScanOption* needed = scan_option_for_argument("--" + std::string(o.needs));
    if (needed == nullptr || !given[index_of(needed)]) {
      return Error{"option --" + std::string(o.name) + " needs --" + std::string(o.needs), ""};
    }
  }
  return ok_status();
}

Result<ScanSettings> read_scan_input(const json::Value& input) {
  // Starts from the defaults of ScanSettings; only the fields the page sends change them.
  ScanSettings s;
  const PageFields& fields = page_fields();
  const std::vector<const ScanOption*>& required = fields.required;
  // Array form: the required options by position and nothing more, so the optional page fields
  // cannot be given this way.
  if (input.kind == json::Kind::array) {
    const auto& items = input.items;
    for (std::size_t i = 0; i < required.size(); ++i) {
      // Too few elements is reported at the first missing position, after the earlier ones were
      // read; with four required options a three-element array gives "invalid length 3, expected
      // struct ScanIn with 4 elements".
      if (i >= items.size()) {
        return Error{"invalid length " + std::to_string(items.size()) + ", expected " + std::string(kStruct) +
                         " with " + std::to_string(required.size()) + " elements",
                     {}};
      }
      if (Status read = read_field(*required[i], items[i], s); !read.ok()) return read.error();
    }
    // Too many elements is checked only after every required one was read, so a type error among
    // them is reported first.
    if (items.size() > required.size()) {
      return Error{"invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", {}};
    }
    return s;
  }
  // Anything but an array or an object is refused, naming struct ScanIn as what was expected.
  if (input.kind != json::Kind::object) return invalid_type(input, kStruct);
  std::vector<const ScanOption*> given;
  for (const json::Member& m : input.members) {
    auto known =
        std::find_if(fields.all.begin(), fields.all.end(), [&](const ScanOption* o) { return o->page_key == m.name; });
    // Keys that match no page_key are skipped without error, unlike unknown keys in a
    // configuration file.
    if (known == fields.all.end()) continue;  // other keys are ignored
    // A repeated key is caught by its option already being in given; its first occurrence has by
    // then been landed in s.
    if (std::find(given.begin(), given.end(), *known) != given.end()) {
      return Error{"duplicate field `" + m.name + "`", {}};
    }
    if (Status read = read_field(**known, m.value, s); !read.ok()) return read.error();
    given.push_back(*known);
  }
  // Missing required fields are reported in page_position order, only the first one missing.
  for (const ScanOption* expected : required) {
    if (std::find(given.begin(), given.end(), expected) == given.end()) {
      return Error{"missing field `" + std::string(expected->page_key) + "`", {}};
    }
  }
  return s;
}

}  // namespace brimvale
