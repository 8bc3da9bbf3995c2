/*
 * Tests of the option table and the decoders built on it. One test checks the table's own rules:
 * unique names, short names and page keys; page positions with no gap; `needs` naming a flag.
 * Another decodes each page option once through read_scan_arguments and once through
 * read_scan_input, and compares the resulting settings field by field. The last test drives
 * --config through a temporary file: a good file, the command line overriding it, and each
 * refusal's exact message.
 */
#include "scan_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "brimvale/base/json_writer.h"
#include "temp_tree.h"

namespace brimvale {
namespace {

// What a new entry could get wrong: a name, short name or page key taken
// twice, a gap in the array form, a `needs` that names no flag, a
// command-line-only option on the page.
TEST(ScanOptions, TableIsConsistent) {
  // set::insert returns false in `.second` for a value already present, so each EXPECT below fails
  // on a repeated name, short name, key or position.
  std::set<std::string_view> names, shorts, keys;
  std::set<int> positions;
  for (const ScanOption& o : scan_options()) {
    SCOPED_TRACE(std::string(o.name));
    // Every option but --config must carry a land function; ASSERT stops this option's checks at
    // the first one without.
    ASSERT_TRUE(o.land != nullptr || o.name == "config");  // the decoder reads --config itself
    EXPECT_TRUE(o.name.empty() || names.insert(o.name).second);
    EXPECT_TRUE(o.short_name.empty() || shorts.insert(o.short_name).second);
    EXPECT_TRUE(o.page_key.empty() || keys.insert(o.page_key).second);
    // An empty name marks the PATH operands and nothing else; these also have no help group and no
    // value name.
    EXPECT_EQ(o.name.empty(), o.type == OptionType::paths);
    EXPECT_EQ(o.name.empty(), o.group == HelpGroup::none);
    EXPECT_EQ(o.value_name.empty(), o.type == OptionType::flag || o.name.empty());
    EXPECT_TRUE(!o.command_line_only || o.page_key.empty());
    // A page position is only meaningful for a keyed field, and two required fields may not share
    // a slot in the array form.
    if (o.page_position >= 0) {
      EXPECT_FALSE(o.page_key.empty());
      EXPECT_TRUE(positions.insert(o.page_position).second);
    }
    if (!o.needs.empty()) {
      // `needs` holds a long name without dashes, so it is looked up as the command line would
      // write it.
      const ScanOption* needed = scan_option_for_argument("--" + std::string(o.needs));
      ASSERT_NE(needed, nullptr);
      EXPECT_EQ(needed->type, OptionType::flag);
    }
  }
  // The set is sorted and unique, so first 0 and last size-1 mean no gap: {0,1,2,3} has size 4 and
  // last 3.
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(*positions.begin(), 0);
  EXPECT_EQ(*positions.rbegin(), static_cast<int>(positions.size()) - 1);
}

// The command line and the page read one table: every option the page has
// lands where the command line puts it.
TEST(ScanOptions, CommandLineAndPageLandAnOptionAlike) {
  // The object form's required fields, each given an empty or false value, so that any one can be
  // swapped for the option under test.
  const std::string required = R"("paths":[],"stores":false,"pfx_passwords":[],"hostnames":"")";
  for (const ScanOption& o : scan_options()) {
    // Options the page cannot send, such as command-line-only ones, have nothing to compare.
    if (o.page_key.empty()) continue;
    SCOPED_TRACE(std::string(o.page_key));
    std::vector<std::string> args;
    std::string value;
    switch (o.type) {
      case OptionType::flag:
        args = {"--" + std::string(o.name)};
        value = "true";
        break;
      case OptionType::text:
        // A number where the option takes one, else host names.
        args = {"--" + std::string(o.name), o.value_name == "N" ? "30" : "a.example\n# no\nb.example"};
        // append_json_string quotes and escapes the text, so its newlines reach the page as
        // escapes within one JSON string.
        append_json_string(value, args[1]);
        break;
      case OptionType::texts:
        args = {"--" + std::string(o.name), "one", "--" + std::string(o.name), "two"};
        value = R"(["one","two"])";
        break;
      case OptionType::paths:
        // "--" makes "-two" an operand; on the page it is just a list item.
        args = {"one", "--", "-two"};
        value = R"(["one","-two"])";
        break;
    }
    std::vector<char*> argv;
    // argv points into the strings in args, which therefore must not change until the decoder
    // returns.
    for (std::string& a : args) argv.push_back(a.data());
    ScanSettings typed;
    ASSERT_TRUE(read_scan_arguments(argv, typed).ok());

    // The required fields, this one given its value in their place.
    std::string fields = required;
    const std::string key = "\"" + std::string(o.page_key) + "\":";
    // A required field is replaced in place: its value runs up to the next comma or to the end,
    // e.g. `"stores":false` becomes `"stores":true`. An optional field is appended instead.
    if (const std::size_t at = fields.find(key); at != std::string::npos) {
      const std::size_t end = fields.find_first_of(",", at + key.size());
      fields.replace(at, (end == std::string::npos ? fields.size() : end) - at, key + value);
    } else {
      fields += "," + key + value;
    }
    auto input = json::parse("{" + fields + "}");
    ASSERT_TRUE(input.ok()) << fields;
    auto sent = read_scan_input(*input);
    ASSERT_TRUE(sent.ok()) << sent.error().message;

    const ScanRequest& a = typed.request;
    const ScanRequest& b = sent->request;
    EXPECT_EQ(a.paths, b.paths);
    EXPECT_EQ(a.stores, b.stores);
    EXPECT_EQ(a.pfx_passwords, b.pfx_passwords);
    EXPECT_EQ(a.hostnames, b.hostnames);
    EXPECT_EQ(a.probe, b.probe);
    EXPECT_EQ(a.follow_links, b.follow_links);
    EXPECT_EQ(a.all_formats, b.all_formats);
    EXPECT_EQ(a.check_keys, b.check_keys);
    EXPECT_EQ(a.probe_timeout, b.probe_timeout);
    // Exclusions are compared only by count.
    EXPECT_EQ(a.exclude.size(), b.exclude.size());
    EXPECT_EQ(typed.command_line.keep, sent->command_line.keep);
    // And it did land: the settings are not those of the required fields alone.
    auto bare_settings = read_scan_input(*json::parse("{" + required + "}"));
    ASSERT_TRUE(bare_settings.ok());
    const ScanRequest* bare = &bare_settings->request;
    EXPECT_FALSE(b.paths == bare->paths && b.stores == bare->stores && b.pfx_passwords == bare->pfx_passwords &&
                 b.hostnames == bare->hostnames && b.probe == bare->probe && b.follow_links == bare->follow_links &&
                 b.all_formats == bare->all_formats && b.check_keys == bare->check_keys &&
                 sent->command_line.keep == bare_settings->command_line.keep);
  }
}

// Decodes args as the command line would, returning the decoder's error or the settings it filled.
Result<ScanSettings> decode(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ScanSettings s;
  if (Status read = read_scan_arguments(argv, s); !read.ok()) return read.error();
  return s;
}

// A configuration file: the long names as keys, "path" repeated, spaces in
// values, comments; the command line replaces what the file gives an
// option; every mistake names the file and the line, and nothing is decoded.
TEST(ScanOptions, ConfigurationFile) {
  testing::TempTree t;
  const std::string conf = (t / "scan.conf").string();
  t.write("my hosts", "a.example\nb.example\n");
  // Covers spaces inside unquoted values, CRLF endings, indented comments, a quoted value keeping
  // its spaces and "#", an empty quoted value, and a file path holding a space.
  const std::string good =
      "# Brimvale\n"
      "path = /srv/tls certs\n"
      "   path=/etc/letsencrypt   \r\n"
      "\n"
      "  # indented comment\n"
      "exclude = **/backup/\n"
      "hostnames-file = " +
      (t / "my hosts").string() +
      "\n"
      "hostname = c.example:8443\n"
      "stores = no\n"
      "follow-links = yes\n"
      "probe = true\n"
      "probe-timeout = 20\n"
      "pfx-password = \" pass # word \"\n"
      "pfx-password = \"\"\n"
      "fail-on = medium\n"
      "metrics = /var/lib/node exporter/brimvale.prom\n"
      "quiet = yes\n";
  t.write("scan.conf", good);
  auto s = decode({"--config", conf});
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->request.paths, (std::vector<std::filesystem::path>{"/srv/tls certs", "/etc/letsencrypt"}));
  EXPECT_EQ(s->request.exclude.size(), 1u);
  // The hostnames file's names come first, then the hostname line.
  EXPECT_EQ(s->request.hostnames, (std::vector<std::string>{"a.example", "b.example", "c.example:8443"}));
  EXPECT_FALSE(s->request.stores);
  EXPECT_TRUE(s->request.follow_links && s->request.probe);
  EXPECT_EQ(s->request.probe_timeout, std::chrono::seconds(20));
  EXPECT_EQ(s->request.pfx_passwords, (std::vector<std::string>{" pass # word ", ""}));
  EXPECT_EQ(s->command_line.fail_on, Severity::medium);
  EXPECT_EQ(s->command_line.metrics, std::filesystem::path("/var/lib/node exporter/brimvale.prom"));
  EXPECT_TRUE(s->command_line.quiet);

  // The command line replaces the file's values of the options it gives,
  // lists included, and keeps the others.
  s = decode({"--fail-on=high", "--config=" + conf, "/tmp/other", "--hostname", "d.example"});
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->request.paths, (std::vector<std::filesystem::path>{"/tmp/other"}));
  // --hostname replaces the file's hostname lines, not its hostnames-file.
  EXPECT_EQ(s->request.hostnames, (std::vector<std::string>{"a.example", "b.example", "d.example"}));
  EXPECT_EQ(s->command_line.fail_on, Severity::high);
  EXPECT_EQ(s->request.probe_timeout, std::chrono::seconds(20));
  // --help and --version need no readable file.
  EXPECT_TRUE(decode({"--config", (t / "missing").string(), "--help"}).ok());

  // Each file text and the exact error it must give. The NUL case passes a length of 24 so the
  // string keeps its embedded NUL byte. The last case passes line-by-line decoding and is refused
  // by the `needs` rule, so its message names no file or line.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"path = /a\npth = /b\n", "configuration file " + conf + ", line 2: unknown key 'pth'"},
      {"fail-on = severe\n",
       "configuration file " + conf + ", line 1: --fail-on takes high, medium or info, not 'severe'"},
      {"# c\nprobe-timeout = 0\n",
       "configuration file " + conf +
           ", line 2: --probe-timeout takes a whole number of seconds from 1 to 3600, not '0'"},
      {"stores = maybe\n", "configuration file " + conf + ", line 1: stores takes yes or no, not 'maybe'"},
      {"path /srv\n", "configuration file " + conf + ", line 1: expected KEY = VALUE, found 'path /srv'"},
      {std::string("path = /srv\npath = /a\0b\n", 24), "configuration file " + conf + ", line 2: holds a NUL byte"},
      {"config = /etc/other.conf\n",
       "configuration file " + conf + ", line 1: 'config' can only be given on the command line"},
      {"help = yes\n", "configuration file " + conf + ", line 1: 'help' can only be given on the command line"},
      {"--out = /tmp\n", "configuration file " + conf + ", line 1: unknown key '--out'"},
      {"probe-timeout = 9\n", "option --probe-timeout needs --probe"},
  };
  // Every case rewrites the same file, so conf stays the path named in each message.
  for (const Case& c : cases) {
    t.write("scan.conf", c.text);
    auto bad = decode({"--config", conf});
    ASSERT_FALSE(bad.ok()) << c.text;
    EXPECT_EQ(bad.error().message, c.error);
  }
  // A folder given as the configuration file gets its own message.
  auto folder = decode({"--config", t.root().string()});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "configuration file " + t.root().string() + " is a folder");
  auto missing = decode({"--config", (t / "missing").string()});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message.starts_with("cannot read configuration file " + (t / "missing").string() + ": "))
      << missing.error().message;
  t.write("scan.conf", "quiet = yes\n");
  // A second --config is refused even when the file it names decodes cleanly.
  EXPECT_EQ(decode({"--config", conf, "--config", conf}).error().message, "option --config may be given once");
}

}  // namespace
}  // namespace brimvale
