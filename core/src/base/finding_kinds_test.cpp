#include "brimvale/base/finding_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brimvale {
namespace {

// The names are what scan.json, ignore files and scripts reading them rely on:
// each kind has its own, and reading it back gives that kind.
TEST(FindingKinds, EveryNameRoundTripsAndNoneIsShared) {
  std::vector<std::string> names;
  std::set<std::string_view> seen;
  for (const FindingKindInfo& k : kFindingKinds) {
    names.emplace_back(k.name);
    EXPECT_TRUE(seen.insert(k.name).second) << k.name;
    EXPECT_EQ(finding_kind_name(k.kind), k.name);
    EXPECT_EQ(finding_kind_named(k.name), k.kind) << k.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"expired", "expiring-30", "expiring-90", "sha1-signature", "weak-key",
                                             "incomplete-chain", "hostname-not-covered", "unreachable",
                                             "served-certificate-mismatch", "obsolete-tls", "unreadable",
                                             "unsupported-container", "key-readable-by-others", "key-mismatch",
                                             "key-without-certificate"}));
  for (const char* other : {"", "Expired", "expiring_30", "expired ", "weak"}) {
    EXPECT_EQ(finding_kind_named(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace brimvale
