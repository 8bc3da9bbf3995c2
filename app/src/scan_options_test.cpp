#include "scan_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "brimvale/base/json_writer.h"

namespace brimvale {
namespace {

// What a new entry could get wrong: a name, short name or page key taken
// twice, a gap in the array form, a `needs` that names no flag, a
// command-line-only option on the page.
TEST(ScanOptions, TableIsConsistent) {
  std::set<std::string_view> names, shorts, keys;
  std::set<int> positions;
  for (const ScanOption& o : scan_options()) {
    SCOPED_TRACE(std::string(o.name));
    ASSERT_NE(o.land, nullptr);
    EXPECT_TRUE(o.name.empty() || names.insert(o.name).second);
    EXPECT_TRUE(o.short_name.empty() || shorts.insert(o.short_name).second);
    EXPECT_TRUE(o.page_key.empty() || keys.insert(o.page_key).second);
    EXPECT_EQ(o.name.empty(), o.type == OptionType::paths);
    EXPECT_EQ(o.name.empty(), o.group == HelpGroup::none);
    EXPECT_EQ(o.value_name.empty(), o.type == OptionType::flag || o.name.empty());
    EXPECT_TRUE(!o.command_line_only || o.page_key.empty());
    if (o.page_position >= 0) {
      EXPECT_FALSE(o.page_key.empty());
      EXPECT_TRUE(positions.insert(o.page_position).second);
    }
    if (!o.needs.empty()) {
      const ScanOption* needed = scan_option_for_argument("--" + std::string(o.needs));
      ASSERT_NE(needed, nullptr);
      EXPECT_EQ(needed->type, OptionType::flag);
    }
  }
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(*positions.begin(), 0);
  EXPECT_EQ(*positions.rbegin(), static_cast<int>(positions.size()) - 1);
}

// The command line and the page read one table: every option the page has
// lands where the command line puts it.
TEST(ScanOptions, CommandLineAndPageLandAnOptionAlike) {
  const std::string required = R"("paths":[],"stores":false,"pfx_passwords":[],"hostnames":"")";
  for (const ScanOption& o : scan_options()) {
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
        args = {"--" + std::string(o.name), "a.example\n# no\nb.example"};
        append_json_string(value, args[1]);
        break;
      case OptionType::texts:
        args = {"--" + std::string(o.name), "one", "--" + std::string(o.name), "two"};
        value = R"(["one","two"])";
        break;
      case OptionType::paths:
        args = {"one", "--", "-two"};
        value = R"(["one","-two"])";
        break;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ScanSettings typed;
    ASSERT_TRUE(read_scan_arguments(argv, typed).ok());

    // The required fields, this one given its value in their place.
    std::string fields = required;
    const std::string key = "\"" + std::string(o.page_key) + "\":";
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
    const ScanRequest& b = *sent;
    EXPECT_EQ(a.paths, b.paths);
    EXPECT_EQ(a.stores, b.stores);
    EXPECT_EQ(a.pfx_passwords, b.pfx_passwords);
    EXPECT_EQ(a.hostnames, b.hostnames);
    EXPECT_EQ(a.probe, b.probe);
    EXPECT_EQ(a.follow_links, b.follow_links);
    EXPECT_EQ(a.all_formats, b.all_formats);
    EXPECT_EQ(a.check_keys, b.check_keys);
    EXPECT_EQ(a.probe_timeout, b.probe_timeout);
    EXPECT_EQ(a.exclude.size(), b.exclude.size());
    // And it did land: the request is not the one of the required fields alone.
    auto bare = read_scan_input(*json::parse("{" + required + "}"));
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(b.paths == bare->paths && b.stores == bare->stores && b.pfx_passwords == bare->pfx_passwords &&
                 b.hostnames == bare->hostnames && b.probe == bare->probe && b.follow_links == bare->follow_links &&
                 b.all_formats == bare->all_formats && b.check_keys == bare->check_keys);
  }
}

}  // namespace
}  // namespace brimvale
