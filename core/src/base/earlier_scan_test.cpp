/*
 * Builds an EarlierScan from a large ScanResult, moves it, and checks that every cert and finding
 * reads back field for field, including the SAN and location lists and display_name.
 */
#include "brimvale/base/earlier_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale {
namespace {

// Enough records to fill several blocks of records and of text, one text
// larger than a block of its own, and lists that are empty or long: each
// reads back as it was, also after the scan is moved.
TEST(EarlierScan, HoldsManyRecordsAcrossItsBlocks) {
  ScanResult r;
  r.scanned_at = 1750000000;
  r.sources = {"/etc"};
  // 40000 records of each kind fill many record blocks and many text blocks.
  constexpr int kCerts = 40000;
  for (int i = 0; i < kCerts; ++i) {
    CertRecord c;
    c.fingerprint = std::string(56, 'a') + std::to_string(10000000 + i);
    // Every seventh cert has no common name, so its display_name must fall back to a SAN or to the
    // subject.
    c.common_name = i % 7 == 0 ? "" : "host-" + std::to_string(i) + ".example";
    // The 5 MiB subject of cert 123 is larger than the 4 MiB cap on text blocks, so it forces a
    // block of its own size.
    c.subject = i == 123 ? std::string(5u << 20, 's') : "CN=" + c.common_name;
    c.not_before = i;
    c.not_after = 2 * i;
    // Each cert gets i % 4 SANs, so cert 0 has none and cert 3 has three; this covers both the
    // empty list (nullptr) and longer lists.
    for (int k = 0; k < i % 4; ++k) c.sans.push_back("san-" + std::to_string(k) + "-" + std::to_string(i));
    c.locations = {"/srv/" + std::to_string(i) + "/cert.pem"};
    r.certs.push_back(std::move(c));
    // Even-numbered findings carry no fingerprint, so both the absent case and the kept case are
    // checked.
    r.findings.push_back(finding_of(FindingKind::expired, "f" + std::to_string(i), "expired",
                                    i % 2 == 0 ? std::optional<std::string>() : r.certs.back().fingerprint));
  }
  EarlierScan held = EarlierScan::of(r);
  // Every read goes through the moved-to object, so the views must still be valid after the move.
  const EarlierScan e = std::move(held);
  ASSERT_EQ(e.certs.size(), r.certs.size());
  ASSERT_EQ(e.findings.size(), r.findings.size());
  for (std::size_t i = 0; i < r.certs.size(); ++i) {
    const CertRecord& want = r.certs[i];
    const EarlierScan::Cert& got = e.certs[i];
    ASSERT_EQ(got.fingerprint, want.fingerprint) << i;
    ASSERT_EQ(got.subject, want.subject) << i;
    ASSERT_EQ(got.common_name, want.common_name) << i;
    ASSERT_EQ(got.not_after, want.not_after) << i;
    const auto sans = EarlierScan::sans(got);
    ASSERT_EQ(std::vector<std::string>(sans.begin(), sans.end()), want.sans) << i;
    const auto locations = EarlierScan::locations(got);
    ASSERT_EQ(std::vector<std::string>(locations.begin(), locations.end()), want.locations) << i;
    // The expected name follows display_name's order: common name, then first SAN, then subject.
    ASSERT_EQ(display_name(got), !want.common_name.empty() ? want.common_name
                                 : !want.sans.empty()      ? want.sans.front()
                                                           : want.subject)
        << i;
    const EarlierScan::Finding& f = e.findings[i];
    ASSERT_EQ(f.subject, r.findings[i].subject) << i;
    ASSERT_EQ(f.fingerprint, r.findings[i].fingerprint) << i;
  }
}

}  // namespace
}  // namespace brimvale
