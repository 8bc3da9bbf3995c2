/*
 * Checks the JSON text: which characters the string escaper changes, the exact indented dump of a
 * nearly empty result, and the compact form of findings and certificates in both table order and
 * key-name order. It also shows when the optional key_locations member appears and where it lands
 * in each order. Each case writes into a fresh JsonWriter and compares the text taken from it.
 */
#include "brimvale/report/records_json.h"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(JsonString, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"C:\\certs\\a.pem", R"("C:\\certs\\a.pem")"},
      {"Zürich \u2014 </script>", "\"Zürich \u2014 </script>\""},
  };
  // Each case appends to an empty string, so only the escaper's own output is compared.
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Empty lists are written as [] on one line, a negative time keeps its sign, the indent is two
// spaces per level, and the text ends at the closing brace.
TEST(JsonDump, EmptyResultUsesEmptyBracketsAndNoFinalNewline) {
  ScanResult r;
  r.scanned_at = -5;
  r.counts.sources_scanned = 1;
  r.sources = {"/tmp"};
  EXPECT_EQ(render_json_dump(r),
            "{\n"
            "  \"scanned_at\": -5,\n"
            "  \"sources\": [\n"
            "    \"/tmp\"\n"
            "  ],\n"
            "  \"certs\": [],\n"
            "  \"findings\": [],\n"
            "  \"counts\": {\n"
            "    \"certs\": 0,\n"
            "    \"expired\": 0,\n"
            "    \"expiring_30\": 0,\n"
            "    \"expiring_90\": 0,\n"
            "    \"ok\": 0,\n"
            "    \"findings_high\": 0,\n"
            "    \"findings_medium\": 0,\n"
            "    \"findings_info\": 0,\n"
            "    \"sources_scanned\": 1,\n"
            "    \"files_looked_at\": 0\n"
            "  }\n"
            "}");
}

// The two-argument call gives table order; the sorted call orders the keys bytewise, and a
// fingerprint set to "ab" replaces the null.
TEST(JsonRecords, FindingWithoutFingerprintWritesNullAndSortedFormOrdersKeys) {
  Finding f{Severity::medium, FindingKind::unsupported_container, "/a.pfx", "locked", std::nullopt};
  JsonWriter w(false);
  write_json(w, f);
  EXPECT_EQ(
      w.take(),
      R"({"severity":"medium","kind":"unsupported-container","subject":"/a.pfx","detail":"locked","fingerprint":null})");
  JsonWriter s(false);
  f.fingerprint = "ab";
  write_json(s, f, /*sorted_keys=*/true);
  EXPECT_EQ(
      s.take(),
      R"({"detail":"locked","fingerprint":"ab","kind":"unsupported-container","severity":"medium","subject":"/a.pfx"})");

  // A default record still writes every non-optional key, with empty texts, zeros and false;
  // key_locations is left out because it has no value.
  CertRecord c;
  c.not_before = -1;
  c.key_bits = 2048;
  JsonWriter cw(false);
  write_json(cw, c, true);
  EXPECT_EQ(
      cw.take(),
      R"({"common_name":"","fingerprint":"","is_ca":false,"issuer":"","key_alg":"","key_bits":2048,)"
      R"("locations":[],"not_after":0,"not_before":-1,"sans":[],"self_signed":false,"serial":"","sig_alg":"","subject":""})");

  // key_locations only when the scan checked keys, in table and in name order.
  c.key_locations = std::vector<std::string>{"/k/tls.key"};
  // In table order, key_locations is the last member, right after locations.
  JsonWriter kw(false);
  write_json(kw, c, false);
  EXPECT_NE(kw.take().find(R"("locations":[],"key_locations":["/k/tls.key"]})"), std::string::npos);
  // In name order, "key_bits" < "key_locations" < "locations", so the optional member falls
  // between those two.
  JsonWriter ks(false);
  write_json(ks, c, true);
  EXPECT_NE(ks.take().find(R"("key_bits":2048,"key_locations":["/k/tls.key"],"locations")"), std::string::npos);
  // Each flag under its own key: a record with only one of them true, in
  // either order of keys.
  for (const bool sorted : {false, true}) {
    CertRecord ca;
    ca.is_ca = true;
    CertRecord self;
    self.self_signed = true;
    JsonWriter a(false), b(false);
    write_json(a, ca, sorted);
    write_json(b, self, sorted);
    const std::string ca_text = a.take(), self_text = b.take();
    EXPECT_NE(ca_text.find(R"("is_ca":true)"), std::string::npos) << ca_text;
    EXPECT_NE(ca_text.find(R"("self_signed":false)"), std::string::npos) << ca_text;
    EXPECT_NE(self_text.find(R"("is_ca":false)"), std::string::npos) << self_text;
    EXPECT_NE(self_text.find(R"("self_signed":true)"), std::string::npos) << self_text;
  }
}

}  // namespace
}  // namespace brimvale
