/*
 * Tests split_payload by rebuilding payloads. reassemble does what the page does with a split
 * payload, and same compares the rebuilt value with a direct parse of the input, member by member
 * and in order. The cases cover a payload with brackets, commas and escapes inside strings, inputs
 * that must come back unchanged, elements that are themselves containers, and indented text.
 */
#include "event_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimvale/base/json_read.h"

namespace brimvale {
namespace {

// Members are compared by index, so the same members in a different order count as different.
bool same(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.integer != b.integer || a.uinteger != b.uinteger ||
      a.floating != b.floating || a.string != b.string || a.items.size() != b.items.size() ||
      a.members.size() != b.members.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same(a.items[i], b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].name != b.members[i].name || !same(a.members[i].value, b.members[i].value)) return false;
  }
  return true;
}

// What the page does with the parts: parse the head, then append the items of
// every part to the array at its path.
json::Value reassemble(const SplitPayload& split) {
  auto head = json::parse(split.head);
  EXPECT_TRUE(head.ok()) << split.head;
  // A head that fails to parse is recorded, and the test goes on with an empty value so that later
  // expectations still report.
  json::Value whole = head.ok() ? head.value() : json::Value{};
  for (const PayloadPart& part : split.parts) {
    json::Value* target = &whole;
    for (const std::string& name : part.path) {
      json::Value* next = nullptr;
      for (json::Member& m : target->members) {
        // The loop does not break, so of two members with the same name the last one is used.
        if (m.name == name) next = &m.value;
      }
      EXPECT_NE(next, nullptr) << name;
      // An empty value returned here makes the later comparison with same fail.
      if (next == nullptr) return {};
      target = next;
    }
    EXPECT_EQ(target->kind, json::Kind::array);
    auto items = json::parse(part.items);
    EXPECT_TRUE(items.ok()) << part.items;
    if (!items.ok()) return {};
    EXPECT_EQ(items->kind, json::Kind::array);
    // Elements are appended in part order, which restores the array's original order.
    for (json::Value& v : items.value().items) target->items.push_back(std::move(v));
  }
  return whole;
}

std::vector<std::string> joined_paths(const SplitPayload& split) {
  std::vector<std::string> out;
  for (const PayloadPart& p : split.parts) {
    std::string s;
    for (const std::string& name : p.path) s += "/" + name;
    out.push_back(s);
  }
  return out;
}

TEST(EventParts, CutsTheLargeArraysOfAScanDoneAndGivesItBackWhole) {
  std::string certs, findings;
  for (int i = 0; i < 40; ++i) {
    certs += std::string(i ? "," : "") + R"({"common_name":"host-)" + std::to_string(i) +
             R"(.example","locations":["/srv/a]b,c{d}.pem"],"subject":"CN=\"q\" \\ [x]"})";
  }
  for (int i = 0; i < 12; ++i) {
    findings += std::string(i ? "," : "") + R"({"detail":"expired [1] {2}","severity":"high"})";
  }
  const std::string text = R"({"csv":"/o/inventory.csv","report":"/o/report.html","result":{"certs":[)" + certs +
                           R"(],"counts":{"certs":40},"findings":[)" + findings +
                           R"(],"scanned_at":1780000000,"sources":["/srv"]}})";
  // Small enough that both certs (40 elements) and findings (12 elements) are cut, while counts
  // and sources stay in the head.
  const std::size_t part_bytes = 400;
  SplitPayload split = split_payload(text, part_bytes);

  EXPECT_EQ(split.head,
            R"({"csv":"/o/inventory.csv","report":"/o/report.html","result":{"certs":[],"counts":{"certs":40},)"
            R"("findings":[],"scanned_at":1780000000,"sources":["/srv"]}})");
  ASSERT_GT(split.parts.size(), 3u);
  std::vector<std::string> paths = joined_paths(split);
  EXPECT_EQ(paths.front(), "/result/certs");
  EXPECT_EQ(paths.back(), "/result/findings");
  // No single element here exceeds 400 bytes, so every part must fit the limit.
  for (const PayloadPart& p : split.parts) EXPECT_LE(p.items.size(), part_bytes) << p.items;

  auto original = json::parse(text);
  ASSERT_TRUE(original.ok());
  EXPECT_TRUE(same(reassemble(split), original.value()));
}

TEST(EventParts, LeavesTextWholeWhenThereIsNothingToCut) {
  struct Case {
    const char* name;
    std::string text;
  };
  // With part_bytes 16: the arrays in the first case are at most 7 bytes, the unclosed quote in
  // the fourth makes string() fail, and the escaped name in the sixth blocks the split of its
  // 51-byte array.
  const Case cases[] = {
      {"arrays within the limit", R"({"a":[1,2,3],"b":{"c":[4,5]}})"},
      {"not an object", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]"},
      {"ends early", R"({"a":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20])"},
      {"cut inside a string", R"({"a":["1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]})"},
      {"member without a value", R"({"a":})"},
      {"name written with an escape", R"({"a\"b":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]})"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SplitPayload split = split_payload(c.text, 16);
    EXPECT_EQ(split.head, c.text) << c.name;
    EXPECT_TRUE(split.parts.empty()) << c.name;
  }
}

TEST(EventParts, NeverEntersArraysAndKeepsOversizedElementsWhole) {
  const std::string text = R"({"a":[[1,2,3],[4,5,6],"a long string element",{"b":[7,8,9,10,11,12]}]})";
  // Traced: "[[1,2,3],[4,5,6]]" is 17 bytes, and the 23-byte string and the 22-byte object each
  // exceed 18 bytes, so each of them forms a part alone.
  SplitPayload split = split_payload(text, 18);
  EXPECT_EQ(split.head, R"({"a":[]})");
  std::vector<std::string> items;
  for (const PayloadPart& p : split.parts) items.push_back(p.items);
  EXPECT_EQ(items, (std::vector<std::string>{R"([[1,2,3],[4,5,6]])", R"(["a long string element"])",
                                             R"([{"b":[7,8,9,10,11,12]}])"}));
  EXPECT_EQ(joined_paths(split), (std::vector<std::string>{"/a", "/a", "/a"}));
}

TEST(EventParts, ReadsPrettyText) {
  const std::string text =
      "{\n  \"result\": {\n    \"certs\": [\n      {\"n\": 1},\n      {\"n\": 2},\n"
      "      {\"n\": 3}\n    ],\n    \"empty\": [ ]\n  }\n}\n";
  // Each {"n": 1} is 8 bytes, and 9 + 8 + 2 is more than 12, so each element forms its own part.
  // "empty": [ ] is only 3 bytes and is copied as written. White space before keys and before '}'
  // is skipped rather than copied.
  SplitPayload split = split_payload(text, 12);
  EXPECT_EQ(split.head, "{\"result\": {\"certs\": [],\"empty\": [ ]}}");
  EXPECT_EQ(joined_paths(split), (std::vector<std::string>{"/result/certs", "/result/certs", "/result/certs"}));
  auto original = json::parse(text);
  ASSERT_TRUE(original.ok());
  EXPECT_TRUE(same(reassemble(split), original.value()));
}

}  // namespace
}  // namespace brimvale
