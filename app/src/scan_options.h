// The options of a scan, declared once. The `brimvale scan` command line and
// the page's start_scan argument are both decoded by this one table, and the
// help of `brimvale scan` lists the options from it. A configuration file of
// `name = value` lines (--config) is decoded by it too: its keys the long
// names, each line one value for that option's land.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "baseline.h"
#include "brimvale/base/json_read.h"
#include "brimvale/base/records.h"
#include "brimvale/base/result.h"
#include "brimvale/scan/scan.h"

namespace brimvale {

// What the command line does around a scan: where the results go and what
// its exit status and output say.
struct CommandLineSettings {
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> metrics;
  std::optional<Severity> fail_on;
  std::optional<std::filesystem::path> ignore_file;
  Baseline baseline;  // what ignore_file accepts
  std::optional<std::filesystem::path> write_ignore;
  bool skip_missing = false;  // leave out a PATH that does not exist
  bool no_cache = false;      // neither read nor write the scan cache
  bool accept_superseded = false;
  // The earlier scan to compare with (a scan.json or a scan folder).
  std::optional<std::filesystem::path> since;
  // Scan folders to keep in the default scans folder, this one included.
  std::optional<std::size_t> keep;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Where decoded options land.
struct ScanSettings {
  ScanRequest request;
  CommandLineSettings command_line;
};

enum class OptionType {
  flag,   // on or off: no value on the command line, a boolean on the page
  text,   // a text: the next argument (or after "="), a string on the page
  texts,  // a text each time it is given; a list of strings on the page
  paths,  // the PATH operands of the command line; a list of path strings on the page
};

// One value given to an option: `on` for a flag, `text` for the others (one
// item of a list).
struct OptionValue {
  bool on = true;
  std::string_view text;
};

// The sections of the help that list options; none for the PATH operands.
enum class HelpGroup { none, what_to_scan, what_to_write, when_to_fail, other };

struct ScanOption {
  // The long name without "--": the command line's --name. Empty for the PATH
  // operands.
  std::string_view name = {};
  std::string_view short_name = {};  // "-q", or empty
  OptionType type = OptionType::flag;
  // Only the command line takes it: it shapes what the command line does
  // with the scan, not the scan itself (it lands in CommandLineSettings, as
  // does keep, which the page sends too).
  bool command_line_only = false;
  // A configuration file (--config) may give it.
  bool in_config_file = true;
  // The page's start_scan field; empty when the page has none.
  std::string_view page_key = {};
  // A required field's place in the array form of start_scan's argument;
  // -1 for an optional one, whose absence leaves the request's default.
  int page_position = -1;
  // The flag (its long name) without which this option means nothing, or
  // empty. The command line refuses the option without it.
  std::string_view needs = {};
  // Puts one value in its place. A refused value's error is the whole
  // message ("option --out needs a folder"). None for --config, which the
  // command line's decoder reads itself.
  Status (*land)(ScanSettings& into, const OptionValue& value) = nullptr;
  // The help: the section, the value's name after the option ("FILE"), the
  // description and the examples (lines apart by "\n").
  HelpGroup group = HelpGroup::none;
  std::string_view value_name = {};
  std::string_view help = {};
  std::string_view examples = {};
};

// Every option, in the order of the help.
std::span<const ScanOption> scan_options();

// The option the command line writes as `argument` ("--out", "-q"), or null;
// the PATH operands have no name to be written by.
const ScanOption* scan_option_for_argument(std::string_view argument);

// The option that takes the PATH operands.
const ScanOption& scan_operands_option();

// The command line's decoder: the arguments after `scan`. An argument that
// does not start with "-" (or is "-") is a PATH operand, and so is every one
// after "--"; an option's value follows it as the next argument or after "="
// (--out=DIR; a flag takes none). The error is the usage message ("unknown
// option '--x'", "option --out needs a value", an option's own refusal,
// "option --probe-timeout needs --probe"). With --config FILE the file's
// values land first, except for the options the command line gives, whose
// file values are dropped; a value the file gives that an option refuses is
// an error naming the file and its line.
Status read_scan_arguments(std::span<char* const> args, ScanSettings& into);

// One value of a configuration file: the option its key names, the value
// (`on` for a flag) and its line.
struct ConfigValue {
  const ScanOption* option;
  bool on = true;
  std::string text;
  std::size_t line = 0;
};

// A configuration file for --config: one "key = value" per line, the key an
// option's long name or "path" for the PATH operands; spaces around the key
// and the value are dropped, double quotes around a value keep them; a flag
// takes yes/no (or true/false); blank lines and lines whose first character
// other than a space is "#" are skipped. The error names the file, and the
// line for an unknown key, a line with no "=", a flag's bad value, an
// option only the command line takes or a NUL byte.
Result<std::vector<ConfigValue>> read_scan_config(const std::filesystem::path& file);

// The page's decoder: start_scan's argument, an object keyed by the options'
// page keys, each at most once (every required one given, an optional one
// left out keeps the request's default, other keys ignored), or an array of
// the required ones in their order (paths, stores, pfx_passwords,
// hostnames). The error is the reason text, e.g. "missing field `paths`".
// What it decodes lands where the command line's options land: the request,
// and the few options that also shape what the window does around the scan
// (keep) in the command line's settings.
Result<ScanSettings> read_scan_input(const json::Value& input);

// The sections of the help of `brimvale scan` that list the options: each
// section's title, its options, then an empty line. An option's first line
// is its names and value name, the description from the column
// kHelpColumn on; each example follows on a line of its own, two further in.
inline constexpr std::size_t kHelpColumn = 29;
std::string scan_options_help();

// A small text file given with an option (host names, passwords, an ignore
// file): a pipe will do, and a UTF-8 byte-order mark at its start is not part
// of the first line. `what` names it in the error ("password file").
Result<std::string> read_option_file(const char* what, const std::filesystem::path& p);

}  // namespace brimvale
