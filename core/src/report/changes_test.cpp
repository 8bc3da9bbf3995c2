/*
 * Tests compare_scans, the changes JSON and read_scan_json. Certificates and scans are built from
 * day offsets around a fixed time. described flattens a comparison into kind:fingerprint texts, so
 * one equality checks a whole result in order. The scan pairs cover unchanged scans, a renewal
 * that keeps or deletes the old copy, unrelated new and gone certificates, and findings. The
 * scan.json tests write a ScanResult, read it back, and feed malformed, oversized, too-deep and
 * truncated texts that must all be refused.
 */
#include "brimvale/report/changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brimvale/base/json_read.h"
#include "brimvale/report/records_json.h"
#include "brimvale/report/scan_json_read.h"

namespace brimvale {
namespace {

// A fixed time keeps every result independent of the clock.
constexpr std::int64_t kNow = 1750000000;
constexpr std::int64_t kDay = 86400;

// id, first and last day (from kNow), names, locations
CertRecord cert(const std::string& id, std::int64_t start_day, std::int64_t end_day, std::vector<std::string> sans,
                std::vector<std::string> locations) {
  CertRecord c;
  c.fingerprint = id;
  // With no SANs the id serves as the common name.
  c.common_name = sans.empty() ? id : sans.front();
  c.subject = "CN=" + c.common_name;
  c.not_before = kNow + start_day * kDay;
  c.not_after = kNow + end_day * kDay;
  c.sans = std::move(sans);
  c.locations = std::move(locations);
  return c;
}

ScanResult scan(std::int64_t at_day, std::vector<CertRecord> certs, std::vector<Finding> findings = {}) {
  ScanResult r;
  r.scanned_at = kNow + at_day * kDay;
  r.certs = std::move(certs);
  r.findings = std::move(findings);
  return r;
}

// "kind:fingerprint" per change ("renewed:new<old" for a renewal), in order.
std::vector<std::string> described(const ScanChanges& ch) {
  std::vector<std::string> out;
  for (const Change& c : ch.changes) {
    // A change without a fingerprint shows its name, such as finding-resolved:/etc/locked.pem.
    std::string s = std::string(change_kind_name(c.kind)) + ":" + (c.fingerprint.empty() ? c.name : c.fingerprint);
    if (c.kind == ChangeKind::renewed) s += "<" + c.replaced_fingerprint;
    out.push_back(s);
  }
  return out;
}

TEST(Changes, TableOfScanPairs) {
  const std::vector<std::string> shop = {"shop.example"};
  // c2 starts the day c1 ends, and c3 starts a day before the scan. c2 and c3 share the live path,
  // while c2_archived keeps c2's fingerprint with only its archive copy.
  const CertRecord c1 = cert("c1", -200, -110, shop, {"/le/archive/shop/cert1.pem"});
  const CertRecord c2 = cert("c2", -110, 5, shop, {"/le/archive/shop/cert2.pem", "/le/live/shop/cert.pem"});
  const CertRecord c2_archived = cert("c2", -110, 5, shop, {"/le/archive/shop/cert2.pem"});
  const CertRecord c3 = cert("c3", -1, 89, shop, {"/le/archive/shop/cert3.pem", "/le/live/shop/cert.pem"});
  const CertRecord other = cert("other", -10, 300, {"other.example"}, {"/etc/other.pem"});
  // The two differ only in detail, which is not part of a finding's key, so the first case expects
  // no change.
  const Finding expiring = finding_of(FindingKind::expiring_30, "shop.example", "expires in 5 days", std::string("c2"));
  const Finding expiring_later =
      finding_of(FindingKind::expiring_30, "shop.example", "expires in 4 days", std::string("c2"));
  const Finding unreadable = finding_of(FindingKind::unreadable, "/etc/locked.pem", "cannot read");
  struct Case {
    const char* what;
    ScanResult previous, current;
    std::vector<std::string> expected;
  };
  // Expected lists follow the emit order: renewals, new, gone, moved, raised, resolved.
  const std::vector<Case> cases = {
      {"nothing changed (a finding's detail moving on is no change)",
       scan(-1, {c1, c2, other}, {expiring}),
       scan(0, {c1, c2, other}, {expiring_later}),
       {}},
      {"an ACME renewal: cert3 new, cert2 kept in the archive, the old cert1 was superseded already",
       scan(-1, {c1, c2, other}, {expiring}),
       scan(0, {c1, c2_archived, c3, other}),
       {"renewed:c3<c2", "moved:c2", "finding-resolved:c2"}},
      {"a renewal where the old copy is deleted", scan(-1, {c2, other}), scan(0, {c3, other}), {"renewed:c3<c2"}},
      {"new and gone certificates of other names are no renewal",
       scan(-1, {c2}),
       scan(0, {other}),
       {"new:other", "gone:c2"}},
      {"findings raised and resolved; a finding without a certificate too",
       scan(-1, {other}, {unreadable}),
       scan(0, {other, c2}, {expiring}),
       {"new:c2", "finding-raised:c2", "finding-resolved:/etc/locked.pem"}},
  };
  // Each case's description is printed when it fails.
  for (const Case& c : cases) {
    EXPECT_EQ(described(compare_scans(c.previous, c.current)), c.expected) << c.what;
  }
}

TEST(Changes, CountsLocationsAndTheFileRoundTrip) {
  // Certificate a moves from /x and /y to /y and /z, and b is new.
  const ScanResult previous = scan(-1, {cert("a", -10, 100, {"a.example"}, {"/x/a.pem", "/y/a.pem"})});
  const ScanResult current = scan(0, {cert("a", -10, 100, {"a.example"}, {"/y/a.pem", "/z/a.pem"}),
                                      cert("b", -10, 100, {"b.example"}, {"/b.pem"})});
  const ScanChanges ch = compare_scans(previous, current);
  EXPECT_EQ(ch.counts.new_certs, 1u);
  EXPECT_EQ(ch.counts.moved, 1u);
  EXPECT_EQ(ch.previous_scanned_at, previous.scanned_at);
  // The new change for b comes before the moved change for a, so the moved one is changes[1].
  ASSERT_EQ(ch.changes.size(), 2u);
  EXPECT_EQ(ch.changes[1].added, std::vector<std::string>{"/z/a.pem"});
  EXPECT_EQ(ch.changes[1].removed, std::vector<std::string>{"/x/a.pem"});

  const std::string text = render_changes_json(ChangesFile{"k3y", "/scans/scan-1/scan.json", ch, ""});
  Result<json::Value> parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok()) << text;
  // request must be the first member, since read_changes_request stops there.
  EXPECT_EQ(parsed->members.front().name, "request");  // read first, without the rest
  EXPECT_EQ(parsed->find("counts")->find("new")->uinteger, 1u);
  std::istringstream in(text);
  EXPECT_EQ(read_changes_request(in), "k3y");
  std::istringstream garbage("[1, 2]");
  // A text that is not an object yields an empty request.
  EXPECT_EQ(read_changes_request(garbage), "");
}

// A scan.json as written reads back with what a comparison needs; what is
// not one is refused with a reason, whatever is wrong with it.
TEST(ScanJsonRead, RoundTripAndRefusals) {
  ScanResult r = scan(0,
                      {cert("a", -10, 100, {"a.example", "www.a.example"}, {"/a.pem"}),
                       cert("b", -10, -1, {}, {"/b.pem", "store:Root"})},
                      {finding_of(FindingKind::expired, "b", "expired", std::string("b")),
                       finding_of(FindingKind::unreadable, "/c.pem", "cannot read")});
  r.sources = {"/etc"};
  std::istringstream in(render_json_dump(r));
  Result<EarlierScan> back = read_scan_json(in);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Every field the fixture sets reads back as it was.
  const auto same = [](const EarlierScan& a, const EarlierScan& b) {
    const auto texts = [](std::span<const std::string_view> v) {
      return std::vector<std::string_view>(v.begin(), v.end());
    };
    if (a.scanned_at != b.scanned_at || a.sources != b.sources || a.certs.size() != b.certs.size() ||
        a.findings.size() != b.findings.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.certs.size(); ++i) {
      const EarlierScan::Cert &x = a.certs[i], &y = b.certs[i];
      if (std::tie(x.fingerprint, x.subject, x.common_name, x.not_before, x.not_after) !=
              std::tie(y.fingerprint, y.subject, y.common_name, y.not_before, y.not_after) ||
          texts(a.sans(x)) != texts(b.sans(y)) || texts(a.locations(x)) != texts(b.locations(y))) {
        return false;
      }
    }
    for (std::size_t i = 0; i < a.findings.size(); ++i) {
      const EarlierScan::Finding &x = a.findings[i], &y = b.findings[i];
      if (std::tie(x.severity, x.kind, x.subject, x.detail, x.fingerprint) !=
          std::tie(y.severity, y.kind, y.subject, y.detail, y.fingerprint)) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(same(*back, EarlierScan::of(r)));
  // What it holds apart from its records names and orders them alike.
  EXPECT_EQ(display_name(back->certs[1]), "b");
  // A finding written without a certificate reads back with no fingerprint.
  EXPECT_FALSE(back->findings[1].fingerprint.has_value());

  const std::string whole = render_json_dump(r);
  // A scan.json of one certificate, valid but for the member `first` put
  // before its members.
  const auto with_cert = [](const std::string& first) {
    return R"({"scanned_at": 1, "certs": [{)" + first +
           R"("fingerprint": "a", "subject": "CN=a", "common_name": "a", "issuer": "CN=b", "not_before": 1,)"
           R"( "not_after": 2, "sans": [], "locations": ["/a.pem"]}], "findings": []})";
  };
  std::istringstream valid(with_cert(""));
  EXPECT_TRUE(read_scan_json(valid).ok());
  // Each entry must be refused; its label is printed if one is accepted.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"not an object", "[]"},
      {"another program's JSON", R"({"items": [1, 2, 3]})"},
      {"a certificate without its fields", R"({"scanned_at": 1, "certs": [{"fingerprint": "a"}], "findings": []})"},
      {"an unknown finding kind",
       R"({"scanned_at": 1, "certs": [], "findings": [{"severity": "high", "kind": "brand-new", "subject": "", "detail": "", "fingerprint": null}]})"},
      {"trailing garbage", whole + "x"},
      {"a record beyond the size limit",
       R"({"scanned_at": 1, "certs": [")" + std::string(2u << 20, 'a') + R"("], "findings": []})"},
      {"nesting beyond the limit", R"({"scanned_at": 1, "x": )" + std::string(100, '[') + std::string(100, ']') + "}"},
      {"a member passed over that is not JSON", with_cert(R"("issuer": tru, )")},
      {"a member passed over nested too deep",
       with_cert(R"("issuer": )" + std::string(40, '[') + std::string(40, ']') + ", ")},
      {"an expiry that is not a number", with_cert(R"("not_after": "soon", )")},
      {"a name that is not a text", with_cert(R"("sans": ["a", 7], )")},
      {"a bad escape in a location", with_cert(R"("locations": ["\q"], )")},
  };
  for (const auto& [what, text] : bad) {
    std::istringstream bad_in(text);
    EXPECT_FALSE(read_scan_json(bad_in).ok()) << what;
  }
}

// A scan.json of megabytes is read in batches: all of it arrives, in order,
// and a fault far into it is still found, whichever comes first.
TEST(ScanJsonRead, LargeFilesReadWholeOrNotAtAll) {
  ScanResult r = scan(0, {});
  // 6000 certificates push the dump past 2 << 20 bytes, as checked below, so it is read in more
  // than one batch.
  for (int i = 0; i < 6000; ++i) {
    r.certs.push_back(cert("fp" + std::to_string(i), -10, 100, {"host-" + std::to_string(i) + ".example"},
                           {"/srv/" + std::to_string(i) + ".pem"}));
  }
  const std::string whole = render_json_dump(r);
  ASSERT_GT(whole.size(), 2u << 20);
  std::istringstream in(whole);
  Result<EarlierScan> back = read_scan_json(in);
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(back->certs.size(), r.certs.size());
  for (std::size_t i = 0; i < r.certs.size(); ++i) ASSERT_EQ(back->certs[i].fingerprint, r.certs[i].fingerprint);

  std::string bad_record = whole;
  const std::size_t last = bad_record.rfind(R"("fingerprint": ")");
  // The last record's fingerprint becomes a number and a stray member follows it, so the fault
  // sits near the end.
  bad_record.replace(last, std::string_view(R"("fingerprint": ")").size(), R"("fingerprint": 5, "x": ")");
  // The record is refused even though the text after it is cut off.
  const std::string bad_and_cut = bad_record.substr(0, bad_record.find('}', last) + 1);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a bad record near the end", bad_record},
      {"a bad record, then the text cut off", bad_and_cut},
      {"cut off far in", whole.substr(0, whole.size() * 3 / 4)},
  };
  for (const auto& [what, text] : cases) {
    std::istringstream bad_in(text);
    Result<EarlierScan> refused = read_scan_json(bad_in);
    ASSERT_FALSE(refused.ok()) << what;
    // Only a bad record yields a message naming a byte in a value; a text that is merely cut off
    // must give a different message.
    const bool names_record = refused.error().message.find("in the value at byte") != std::string::npos;
    EXPECT_EQ(names_record, std::string_view(what).starts_with("a bad record"))
        << what << ": " << refused.error().message;
  }
}

}  // namespace
}  // namespace brimvale
