/*
 * Tests find_superseded and Successors on certificates built from a compact Spec, with all dates
 * counted in whole days from the fixed time kNow. successors maps a list of specs to each
 * certificate's successor id, so every case writes its expectation as a list such as {"c3", "c3",
 * "-"} in input order.
 */
#include "brimvale/judge/superseded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brimvale {
namespace {

constexpr std::int64_t kNow = 1750000000;
constexpr std::int64_t kDay = 86400;

struct Spec {
  std::string id;
  std::int64_t start_day;  // not_before, in days from kNow
  std::int64_t end_day;    // not_after, in days from kNow
  std::vector<std::string> sans;
  std::string cn = "";
};

// The spec's id becomes the fingerprint and part of the location, and the subject is "CN=" plus
// the common name, even an empty one.
CertRecord cert(const Spec& s) {
  CertRecord c;
  c.fingerprint = s.id;
  c.common_name = s.cn;
  c.subject = "CN=" + s.cn;
  c.not_before = kNow + s.start_day * kDay;
  c.not_after = kNow + s.end_day * kDay;
  c.sans = s.sans;
  c.locations = {"/etc/" + s.id + ".pem"};
  return c;
}

// The id of each certificate's successor ("-" for none), in input order.
std::vector<std::string> successors(const std::vector<Spec>& specs) {
  std::vector<CertRecord> certs;
  for (const Spec& s : specs) certs.push_back(cert(s));
  const std::vector<std::size_t> by = find_superseded(certs, kNow);
  std::vector<std::string> out;
  // A kNotSuperseded entry becomes "-", any other index the successor's fingerprint.
  for (std::size_t y : by) out.push_back(y == kNotSuperseded ? "-" : certs[y].fingerprint);
  return out;
}

TEST(Superseded, TableOfCases) {
  struct Case {
    const char* what;
    std::vector<Spec> certs;
    std::vector<std::string> expected;
  };
  // In the ACME case only c3 (ending at day 70) is unexpired and held; it covers both names in
  // either order and started later, so c1 and c2 map to c3, while c3 has no later holder.
  const std::vector<Case> cases = {
      {"an ACME archive: every earlier copy is superseded by the newest",
       {{"c1", -200, -110, {"example.org", "www.example.org"}},
        {"c2", -110, -20, {"example.org", "www.example.org"}},
        {"c3", -20, 70, {"www.example.org", "example.org"}}},
       {"c3", "c3", "-"}},
      {"the successor must cover every name",
       {{"old", -100, -10, {"a.example", "b.example"}}, {"new", -10, 80, {"a.example"}}},
       {"-", "-"}},
      {"a wildcard covers one label",
       {{"old", -100, -10, {"www.example.org"}},
        {"deep", -100, -10, {"x.y.example.org"}},
        {"wild", -10, 80, {"*.example.org"}}},
       {"wild", "-", "-"}},
      {"an expired successor supersedes nothing",
       {{"old", -200, -100, {"a.example"}}, {"newer", -100, -1, {"a.example"}}},
       {"-", "-"}},
      {"a certificate that started earlier is no successor",
       {{"old", -100, 10, {"a.example"}}, {"early", -200, 300, {"a.example"}}},
       {"-", "-"}},
      {"equal expiry is no successor", {{"one", -100, 10, {"a.example"}}, {"two", -50, 10, {"a.example"}}}, {"-", "-"}},
      {"the common name stands in when there are no alternative names, case-insensitively",
       {{"old", -100, -10, {}, "Internal Root"}, {"new", -10, 900, {}, "INTERNAL ROOT"}},
       {"new", "-"}},
      {"a certificate with no name is never superseded", {{"a", -100, -10, {}}, {"b", -10, 900, {}}}, {"-", "-"}},
      {"of several successors the one that expires last",
       {{"old", -300, -10, {"a.example"}}, {"late", -5, 300, {"a.example"}}, {"mid", -10, 80, {"a.example"}}},
       {"late", "-", "late"}},
  };
  for (const Case& c : cases) EXPECT_EQ(successors(c.certs), c.expected) << c.what;
}

TEST(Superseded, SuccessorsAnswerOnlyExpiryFindings) {
  ScanResult r;
  r.scanned_at = kNow;
  r.certs = {cert({"old", -100, -10, {"a.example"}}), cert({"new", -10, 80, {"a.example"}})};
  const Successors s(r);
  // Only "old" is superseded, because "new" ends at day 80 and no held certificate ends later.
  EXPECT_EQ(s.superseded_count(), 1u);
  const Finding expired = finding_of(FindingKind::expired, "a.example", "expired", std::string("old"));
  ASSERT_NE(s.of_expiry_finding(expired), nullptr);
  EXPECT_EQ(s.of_expiry_finding(expired)->fingerprint, "new");
  EXPECT_EQ(s.superseded_by_finding(expired)->fingerprint, "old");
  // weak_key is not an expiry kind, so even the superseded fingerprint gets null.
  EXPECT_EQ(s.of_expiry_finding(finding_of(FindingKind::weak_key, "a.example", "weak", std::string("old"))), nullptr);
  EXPECT_EQ(s.of_expiry_finding(finding_of(FindingKind::expiring_30, "a.example", "soon", std::string("new"))),
            nullptr);
  // Judged at the scan's time: once the successor too has expired, nothing is superseded.
  r.scanned_at = kNow + 81 * kDay;
  // At day 81 "new" (ending at day 80) is no longer held, which leaves "old" without a successor.
  EXPECT_EQ(Successors(r).of_expiry_finding(expired), nullptr);
}

}  // namespace
}  // namespace brimvale
