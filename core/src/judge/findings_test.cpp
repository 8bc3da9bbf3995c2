/*
 * Exercises the rule engine in compute_findings, plus covers_host and cert_covers, against a fixed
 * clock. The leaf and root helpers build one healthy certificate each, and every test changes only
 * the fields its rule reads. The tests pass certificates, host entries, ready-made container
 * findings and, optionally, probed endpoints into compute_findings. They then check each finding's
 * kind, severity, detail, subject, fingerprint and position, plus the per-band and per-severity
 * counters. The kinds helper turns a finding list into "kind:subject" strings so that a whole
 * order can be compared in one assertion.
 */
#include "brimvale/judge/findings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brimvale/read/summary.h"
#include "test_certs.h"

namespace brimvale {
namespace {

// Every expiry band and every "days left" or "days ago" text is computed from this fixed instant,
// so the expected strings stay stable from run to run.
constexpr std::int64_t kNow = 1750000000;  // 2025-06-15 15:06:40 UTC
// Offsets in the tests are whole multiples of this, with seconds added where a case sits inside a
// day.
constexpr std::int64_t kDay = 86400;

// A healthy, well-formed leaf issued by "CN=Root CA"; tests change what they need.
CertRecord leaf(std::string cn, std::int64_t not_after = kNow + 400 * kDay) {
  CertRecord c;
  c.fingerprint = std::string(64, 'a') + cn;  // distinct per name, format not checked here
  c.subject = "CN=" + cn;
  c.issuer = "CN=Root CA";
  c.common_name = cn;
  c.issuer_label = "Root CA";
  // The start lies ten days back, so the certificate is already valid at kNow.
  c.not_before = kNow - 10 * kDay;
  // The default of 400 days ahead lies well past the 90-day band, so an untouched leaf raises no
  // expiry finding and counts as ok.
  c.not_after = not_after;
  c.sig_alg = "SHA256-RSA";
  c.key_alg = "RSA-2048";
  c.key_bits = 2048;
  return c;
}

// Because it reuses leaf, the issuer stays "CN=Root CA" and the subject is set to match it, so
// this record is its own issuer; with is_ca it also lets every default leaf's chain resolve.
CertRecord root() {
  CertRecord c = leaf("Root CA");
  c.subject = "CN=Root CA";
  c.is_ca = true;
  c.self_signed = true;
  return c;
}

// Joining each finding's kind name and subject with ":" lets one vector comparison check both
// which findings appear and their order.
std::vector<std::string> kinds(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(std::string(finding_kind_name(f.kind)) + ":" + f.subject);
  return out;
}

TEST(ComputeFindings, ExpiryBandsAtTheirBoundaries) {
  const struct {
    std::int64_t offset;
    const char* kind;  // nullptr: healthy
    Severity severity;
    const char* detail;
    std::uint64_t Counts::*band;
  } cases[] = {
      {-1, "expired", Severity::high, "expired 2025-06-15 (1 days ago)", &Counts::expired},
      {-400 * kDay, "expired", Severity::high, "expired 2024-05-11 (400 days ago)", &Counts::expired},
      {0, "expiring-30", Severity::high, "expires 2025-06-15 \u2014 0 day(s) left", &Counts::expiring_30},
      {30 * kDay, "expiring-30", Severity::high, "expires 2025-07-15 \u2014 30 day(s) left", &Counts::expiring_30},
      {30 * kDay + 23 * 3600, "expiring-30", Severity::high, "expires 2025-07-16 \u2014 30 day(s) left",
       &Counts::expiring_30},
      {31 * kDay, "expiring-90", Severity::medium, "expires 2025-07-16 \u2014 31 days left", &Counts::expiring_90},
      {90 * kDay, "expiring-90", Severity::medium, "expires 2025-09-13 \u2014 90 days left", &Counts::expiring_90},
      {91 * kDay - 1, "expiring-90", Severity::medium, "expires 2025-09-14 \u2014 90 days left", &Counts::expiring_90},
      {91 * kDay, nullptr, Severity::info, nullptr, &Counts::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // With root() alongside, the leaf's issuer is found, so expiry is the only rule this leaf can
    // trip.
    const CertRecord cert = leaf("svc", kNow + c.offset);
    const auto out = compute_findings({root(), cert}, {}, kNow, {});
    const Counts& n = out.counts;
    EXPECT_EQ(n.certs, 2u);
    EXPECT_EQ(n.expired + n.expiring_30 + n.expiring_90 + n.ok, 2u);
    // The ok band expects 2 because the root is healthy too; any other band expects only the leaf.
    EXPECT_EQ(n.*c.band, c.band == &Counts::ok ? 2u : 1u);  // the root is healthy
    // A null kind marks the first offset past the bands: 91 days exactly gives no finding, while
    // one second less still reads as 90 days left and medium.
    if (c.kind == nullptr) {
      EXPECT_TRUE(out.findings.empty());
      continue;
    }
    ASSERT_EQ(out.findings.size(), 1u);
    const Finding& f = out.findings[0];
    EXPECT_EQ(finding_kind_name(f.kind), c.kind);
    EXPECT_EQ(f.severity, c.severity);
    EXPECT_EQ(f.detail, c.detail);
    EXPECT_EQ(f.subject, "svc");
    EXPECT_EQ(f.fingerprint, cert.fingerprint);
  }
}

// The cases show that an offset of 0 is expiring, not expired, and that 30 days plus 23 hours
// still shows "30 day(s) left", so days left round down.
TEST(ComputeFindings, RuleOrderSortingAndCounters) {
  // The bad certificate trips four rules at once: expiring within 10 days, SHA-1, a 1024-bit key
  // and an issuer absent from the scan.
  CertRecord bad = leaf("bad", kNow + 10 * kDay);
  bad.sig_alg = "SHA1-RSA";
  bad.key_alg = "RSA-1024";
  bad.key_bits = 1024;
  bad.issuer = "C=US, O=Nowhere, CN=Missing CA";
  bad.issuer_label = "Missing CA";
  CertRecord gone = bad;  // same flaws but expired: only "expired"
  gone.common_name = "gone";
  gone.not_after = kNow - 5 * kDay;
  // MD5 is reported under the sha1-signature kind as well, which is why "sha1-signature:md5"
  // appears below.
  CertRecord md5 = leaf("md5", kNow + 200 * kDay);
  md5.sig_alg = "MD5-RSA";
  const Finding container{
      Severity::medium, FindingKind::unsupported_container, "/x/locked.pfx", "no password opens it", {}};

  // The expected order is high, then medium, then info, and within one severity expiry comes
  // before hostnames, signatures, weak keys and chains; gone, although it shares bad's flaws,
  // yields only its expiry finding.
  const auto out = compute_findings({gone, bad, root(), md5}, {"missing.example"}, kNow, {container});
  EXPECT_EQ(kinds(out.findings), (std::vector<std::string>{
                                     "expired:gone", "expiring-30:bad", "hostname-not-covered:missing.example",
                                     "sha1-signature:bad", "weak-key:bad", "sha1-signature:md5", "incomplete-chain:bad",
                                     "unsupported-container:/x/locked.pfx",  // appended after the info findings
                                 }));
  EXPECT_EQ(out.findings[3].detail, "signed with SHA1-RSA \u2014 obsolete, browsers reject it");
  EXPECT_EQ(out.findings[4].detail, "weak key: RSA-1024");
  EXPECT_EQ(out.findings[6].detail, "issuer not found among scanned sources/stores (Missing CA)");
  EXPECT_EQ(out.findings[7], container);
  // Hostname findings are about a name, not a certificate, so they carry no fingerprint.
  EXPECT_FALSE(out.findings[2].fingerprint.has_value());
  // The severity tallies here include the appended container finding as well as the computed ones.
  EXPECT_EQ(out.counts, (Counts{4, 1, 1, 0, 2, 3, 4, 1, 0, 0}));
}

// No client checks a trust anchor's signature on itself: a self-signed
// certificate signed with SHA-1 or MD5 raises nothing for it; the other rules
// still apply to it.
TEST(ComputeFindings, ObsoleteSignatureRuleSkipsSelfSignedCertificates) {
  // Every case keeps subject equal to issuer through root(), so only the self_signed flag decides
  // the outcome; the signature algorithms show that SHA1 in any position of the name counts.
  const struct {
    const char* sig_alg;
    bool self_signed;
    bool raised;
  } cases[] = {
      {"SHA1-RSA", true, false}, {"MD5-RSA", true, false},  {"ECDSA-SHA1", true, false},
      {"SHA1-RSA", false, true}, {"DSA-SHA1", false, true}, {"SHA256-RSA", false, false},
  };
  for (const auto& c : cases) {
    // The copy and the extra root() share a subject, so its issuer is always found and no chain
    // finding muddies the expected list.
    CertRecord cert = root();
    cert.sig_alg = c.sig_alg;
    cert.self_signed = c.self_signed;
    // The 1024-bit key makes weak-key fire in every case, proving that the other rules still run
    // on self-signed certificates.
    cert.key_alg = "RSA-1024";
    cert.key_bits = 1024;
    const auto out = compute_findings({root(), cert}, {}, kNow, {});
    std::vector<std::string> want = {"weak-key:Root CA"};
    // When raised, the signature finding sorts ahead of weak-key.
    if (c.raised) want.insert(want.begin(), "sha1-signature:Root CA");
    EXPECT_EQ(kinds(out.findings), want) << c.sig_alg << " " << c.self_signed;
  }
}

// Empty inputs give an empty list and all-zero counters.
TEST(ComputeFindings, NothingInNothingOut) {
  const auto out = compute_findings({}, {}, kNow, {});
  EXPECT_TRUE(out.findings.empty());
  EXPECT_EQ(out.counts, Counts{});
}

// These cases show the prefix match is case-sensitive ("rsa-512" passes) and that DSA is weak at
// any size. They also show that anything starting with "EC", ECDH included, needs 256 bits, RSA
// needs 2048, and Ed25519 passes at any size.
TEST(ComputeFindings, WeakKeyByPrefixAndSize) {
  const struct {
    const char* key_alg;
    std::uint32_t bits;
    bool weak;
  } cases[] = {
      {"RSA-1024", 1024, true}, {"RSA-2047", 2047, true}, {"RSA-2048", 2048, false}, {"RSA-0", 0, true},
      {"DSA-3072", 3072, true}, {"EC P-256", 256, false}, {"EC EC", 255, true},      {"EC P-384", 384, false},
      {"Ed25519", 1, false},    {"rsa-512", 512, false},  {"ECDH", 128, true},
  };
  for (const auto& c : cases) {
    CertRecord cert = leaf("k");
    cert.key_alg = c.key_alg;
    cert.key_bits = c.bits;
    const auto out = compute_findings({root(), cert}, {}, kNow, {});
    EXPECT_EQ(out.findings.size(), c.weak ? 1u : 0u) << c.key_alg << " " << c.bits;
    // The emptiness guard keeps a failed size check from indexing an empty vector.
    if (c.weak && !out.findings.empty()) {
      EXPECT_EQ(out.findings[0].detail, std::string("weak key: ") + c.key_alg);
    }
  }
}

// An issuer counts as found only when a scanned record's subject equals it byte for byte and that
// record is a CA or self-signed, even if it has expired. The detail names the issuer by
// issuer_label, and chain findings keep the input order.
TEST(ComputeFindings, ChainCompleteness) {
  CertRecord self_leaf = leaf("self");  // self-signed but not a CA (an old v1 root)
  self_leaf.issuer = self_leaf.subject;
  self_leaf.self_signed = true;
  CertRecord under_self = leaf("under-self");  // issued by it
  under_self.issuer = self_leaf.subject;
  under_self.issuer_label = "self";

  // Both subject and issuer are reassigned, so the old root still resolves itself.
  CertRecord old_root = root();  // an expired root still issues
  old_root.subject = old_root.issuer = "CN=Old Root";
  old_root.not_after = kNow - kDay;
  CertRecord under_old = leaf("under-old");
  under_old.issuer = "CN=Old Root";
  under_old.issuer_label = "Old Root";

  // Plain is scanned but is neither a CA nor self-signed, so under-plain is still reported.
  CertRecord plain = leaf("plain-issuer");  // scanned but neither CA nor self-signed
  CertRecord under_plain = leaf("under-plain");
  under_plain.issuer = plain.subject;
  under_plain.issuer_label = plain.common_name;

  // With no CN in the issuer, the label is the whole name text, which is what appears in the
  // detail.
  CertRecord no_cn = leaf("no-cn");
  no_cn.issuer = no_cn.issuer_label = "O=Acme, C=DE";
  CertRecord near_match = leaf("near");
  near_match.issuer = "CN=Root CA ";  // byte-for-byte membership

  // The self leaf and both roots resolve themselves through their own subject, so none of them is
  // reported.
  const auto out = compute_findings(
      {self_leaf, under_self, root(), old_root, under_old, plain, under_plain, no_cn, near_match}, {}, kNow, {});
  std::vector<std::string> chain;
  for (const auto& f : out.findings) {
    if (f.kind == FindingKind::incomplete_chain) chain.push_back(f.subject + " " + f.detail);
  }
  EXPECT_EQ(chain, (std::vector<std::string>{
                       "under-plain issuer not found among scanned sources/stores (plain-issuer)",
                       "no-cn issuer not found among scanned sources/stores (O=Acme, C=DE)",
                       "near issuer not found among scanned sources/stores (Root CA)",
                   }));
}

TEST(ComputeFindings, IncompleteChainNamesTheIssuerByItsParsedCn) {
  // Issuer texts that a split at "," would read wrongly: a CN value holding a
  // comma, and an earlier value that looks like a CN.
  namespace t = brimvale::testing;
  const struct {
    std::vector<std::vector<t::Attr>> issuer;
    const char* shown;
  } cases[] = {
      {{{t::attr("2.5.4.3", "Doe, Jane")}}, "Doe, Jane"},
      {{{t::attr("2.5.4.10", "Org, CN=evil.example")}, {t::attr("2.5.4.3", "real.example")}}, "real.example"},
      {{{t::attr("2.5.4.10", "Acme")}, {t::attr("2.5.4.6", "DE")}}, "O=Acme, C=DE"},
  };
  for (const auto& c : cases) {
    t::CertSpec spec;
    spec.subject = {{"2.5.4.3", "leaf.example"}};
    spec.issuer_der = t::name(c.issuer);
    spec.not_after = kNow + 400 * kDay;
    auto cert = summarize_certificate(t::make_cert(spec));
    // Asserting success first keeps the dereference on the next line valid.
    ASSERT_TRUE(cert.ok());
    // With the certificate alone in the scan, its issuer cannot be found, so the chain finding is
    // the single expected one.
    const auto out = compute_findings({*cert}, {}, kNow, {});
    ASSERT_EQ(out.findings.size(), 1u);
    EXPECT_EQ(out.findings[0].detail, std::string("issuer not found among scanned sources/stores (") + c.shown + ")");
  }
}

// A leading "*." matches exactly one label in front of the rest of the name. Any other asterisk is
// literal, the trailing dot is significant, and two empty strings match.
TEST(CoversHost, ExactAndSingleLabelWildcard) {
  const struct {
    const char* san;
    const char* host;
    bool covered;
  } cases[] = {
      {"a.b.c", "a.b.c", true},
      {"*.b.c", "a.b.c", true},
      {"*.b.c", "b.c", false},
      {"*.b.c", "x.a.b.c", false},
      {"*.b.c", ".b.c", false},   // empty label
      {"*.b.c", "a..b.c", true},  // trailing dots of the label are dropped
      {"*.b.c", "..b.c", false},
      {"*.b.c", "ab.c", false},  // no dot before the suffix
      {"*.", "a.", true},        // "*." alone: the suffix is empty
      {"*.", "a", false},
      {"*.", "a.b.", false},
      {"*", "a", false},
      {"*", "*", true},
      {"*.b.c.", "a.b.c.", true},
      {"*.b.c", "a.b.c.", false},
      {"a*.b.c", "ab.b.c", false},
      {" a.b.c", "a.b.c", false},  // SAN entries are not trimmed
      {"*.\xC3\xA9t\xC3\xA9.fr", "x.\xC3\xA9t\xC3\xA9.fr", true},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(covers_host(c.san, c.host), c.covered) << c.san << " vs " << c.host;
}

// An IPv6 host is compared with the certificate's IPv6 addresses as an
// address, whatever its spelling; names and IPv4 text never match it.
TEST(CertCovers, Ipv6HostsCompareAsAddresses) {
  CertRecord c = leaf("v6");
  // Only the first four bytes and the last are set, giving 2001:db8::1; the loopback address below
  // is all zeros but its last byte.
  Ipv6Address doc{0x20, 0x01, 0x0d, 0xb8};
  doc[15] = 1;
  Ipv6Address loopback{};
  loopback[15] = 1;
  c.ipv6_sans = {doc, loopback};
  c.sans = {"::2", "10.0.0.1", "*.b.c"};  // text in sans is no IPv6 address
  const std::pair<const char*, bool> cases[] = {
      {"::1", true},  {"0:0:0:0:0:0:0:1", true}, {"[::1]", true},    {"2001:DB8::1", true}, {"2001:db8:0::0:1", true},
      {"::2", false}, {"::1:0", false},          {"10.0.0.1", true}, {"a.b.c", true},       {"[::1", false},
  };
  for (const auto& [host, covered] : cases) EXPECT_EQ(cert_covers(c, host), covered) << host;
  // A certificate with no IPv6 entries covers no IPv6 host.
  EXPECT_FALSE(cert_covers(leaf("none"), "::1"));
}

// Host entries are trimmed and lower-cased before matching, and blank entries and comment entries
// are skipped. SANs are lower-cased as well, and only unexpired certificates take part.
TEST(ComputeFindings, HostNamesArePreparedAndCheckedAgainstUnexpiredSans) {
  CertRecord wild = leaf("wild");
  wild.sans = {"*.B.C", "10.0.0.1"};
  CertRecord accent = leaf("accent");
  accent.sans = {"\xC3\x89T\xC3\x89.EXAMPLE"};  // ÉTÉ.EXAMPLE
  CertRecord stale = leaf("stale", kNow - 1);
  stale.sans = {"old.example"};
  CertRecord last_day = leaf("last-day", kNow + 3600);  // 0 days left, not expired
  last_day.sans = {"today.example"};

  const std::vector<std::string> hosts = {
      "today.example",              // covered until its last second
      " A.B.C\t",                   // covered by *.B.C
      "\xC3\xA9T\xC3\xA9.example",  // covered, SAN lower-cased
      "\xE3\x80\x80# comment",      // skipped
      "  ",                         // skipped
      "",                           // skipped
      "Old.Example",                // only an expired certificate: reported, prepared form
      "b.c",                        // wildcard needs a label
      "b.c",                        // listed twice, reported twice
      "10.0.0.1",                   // exact match on an IP entry
      "\xC4\xB0.B.C",               // İ lower-cases to two code points, still one label
  };
  // The stale certificate expired one second before kNow, so its SAN cannot cover Old.Example,
  // while last_day still covers its host an hour before expiry.
  const auto out = compute_findings({stale, wild, accent, last_day, root()}, hosts, kNow, {});
  std::vector<std::string> reported;
  for (const auto& f : out.findings) {
    if (f.kind != FindingKind::hostname_not_covered) continue;
    reported.push_back(f.subject);
    EXPECT_EQ(f.severity, Severity::high);
    EXPECT_EQ(f.detail, "no unexpired certificate in the scan covers this hostname");
    EXPECT_FALSE(f.fingerprint.has_value());
  }
  // Reports follow the host list's order and use the prepared, lower-cased form; a duplicate entry
  // is reported once per listing.
  EXPECT_EQ(reported, (std::vector<std::string>{"old.example", "b.c", "b.c"}));
}

TEST(ComputeFindings, EveryHostIsReportedWhenNothingWasFound) {
  // With no certificates at all, every host is reported in its lower-cased form, and each report
  // counts as high.
  const auto out = compute_findings({}, {"a.example", "B.example"}, kNow, {});
  EXPECT_EQ(kinds(out.findings),
            (std::vector<std::string>{"hostname-not-covered:a.example", "hostname-not-covered:b.example"}));
  EXPECT_EQ(out.counts.findings_high, 2u);
}

// What a probe found, judged: the served leaf must cover the entry's host
// (the covering rule, wildcards included); expiry is left to the expiry rules.
TEST(ComputeFindings, ProbedEndpoints) {
  CertRecord wild = leaf("wild");
  wild.sans = {"*.Shop.Example"};
  CertRecord stale = leaf("stale", kNow - 1);
  stale.sans = {"old.example"};
  CertRecord elsewhere = leaf("elsewhere");
  elsewhere.sans = {"elsewhere.example"};
  const std::vector<CertRecord> certs = {stale, wild, elsewhere, root()};

  // The ProbedHost fields are given in order: entry, host, error text, served fingerprint and,
  // optionally, the spoken TLS version.
  const struct {
    ProbedHost probed;
    std::vector<Finding> expected;
  } cases[] = {
      {{"www.shop.example:8443", "www.shop.example", std::nullopt, wild.fingerprint}, {}},
      {{"old.example", "old.example", std::nullopt, stale.fingerprint}, {}},
      {{"shop.example", "shop.example", std::nullopt, wild.fingerprint},
       {{Severity::high, FindingKind::served_certificate_mismatch, "shop.example",
         "the served certificate (wild) does not cover this hostname", wild.fingerprint}}},
      {{"a.example", "a.example", std::nullopt, std::nullopt},
       {{Severity::high, FindingKind::served_certificate_mismatch, "a.example",
         "the served certificate could not be read", std::nullopt}}},
      {{"down.example", "down.example", "timed out after 5 s", std::nullopt},
       {{Severity::medium, FindingKind::unreachable, "down.example", "timed out after 5 s", std::nullopt}}},
      // The version spoken: TLS 1.0 and 1.1 are obsolete, whatever the certificate.
      {{"www.shop.example", "www.shop.example", std::nullopt, wild.fingerprint, "TLS 1.2"}, {}},
      {{"www.shop.example", "www.shop.example", std::nullopt, wild.fingerprint, "TLS 1.3"}, {}},
      {{"www.shop.example", "www.shop.example", std::nullopt, wild.fingerprint, "TLS 1.0"},
       {{Severity::medium, FindingKind::obsolete_tls, "www.shop.example", "serves only TLS 1.0", std::nullopt}}},
      {{"shop.example", "shop.example", std::nullopt, wild.fingerprint, "TLS 1.1"},
       {{Severity::high, FindingKind::served_certificate_mismatch, "shop.example",
         "the served certificate (wild) does not cover this hostname", wild.fingerprint},
        {Severity::medium, FindingKind::obsolete_tls, "shop.example", "serves only TLS 1.1", std::nullopt}}},
  };
  for (const auto& c : cases) {
    // Probed endpoints go in as the optional fifth argument; the empty host list keeps hostname
    // findings out of the comparison.
    auto out = compute_findings(certs, {}, kNow, {}, std::vector<ProbedHost>{c.probed});
    // Removing the stale certificate's own expiry finding leaves only what the probe produced.
    std::erase_if(out.findings, [](const Finding& f) { return f.kind == FindingKind::expired; });
    EXPECT_EQ(out.findings, c.expected) << c.probed.entry;
  }
}

// With probing, "host:port" entries are endpoints: the host-name rule looks
// at the host part. Probe findings come after the host-name findings, are
// sorted in by severity and counted; container findings stay last.
TEST(ComputeFindings, ProbingChangesHowHostEntriesAreReadAndWhereItsFindingsGo) {
  // The IPv6 loopback SAN is what lets the "[::1]:443" entry count as covered once probing makes
  // its host part the thing that is checked.
  CertRecord shop = leaf("shop");
  shop.sans = {"shop.example"};
  shop.ipv6_sans = {Ipv6Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  CertRecord weak = leaf("weak");
  weak.key_alg = "RSA-1024";
  weak.key_bits = 1024;
  // The mixed case in "Shop.Example:8443" shows that the entry is prepared before its host part is
  // taken.
  const std::vector<std::string> hosts = {"Shop.Example:8443", "[::1]:443", "gone.example"};
  const Finding container{Severity::info, FindingKind::unreadable, "/x.crt", "could not read", std::nullopt};

  // Without probed endpoints, "host:port" entries are matched whole, so neither covered endpoint
  // is recognised and all three entries are reported.
  const auto without = compute_findings({shop, weak, root()}, hosts, kNow, {container});
  EXPECT_EQ(kinds(without.findings),
            (std::vector<std::string>{"hostname-not-covered:shop.example:8443", "hostname-not-covered:[::1]:443",
                                      "hostname-not-covered:gone.example", "weak-key:weak", "unreadable:/x.crt"}));

  // The shop endpoint serves weak's certificate, which does not cover shop.example, and
  // gone.example fails to connect.
  const std::vector<ProbedHost> probed = {
      {"shop.example:8443", "shop.example", std::nullopt, weak.fingerprint},
      {"gone.example", "gone.example", "connection refused", std::nullopt},
  };
  // Only gone.example keeps its hostname finding. The mismatch (high) sorts ahead of weak-key,
  // unreachable (medium) sorts after it, and the container finding stays last.
  const auto with = compute_findings({shop, weak, root()}, hosts, kNow, {container}, probed);
  EXPECT_EQ(
      kinds(with.findings),
      (std::vector<std::string>{"hostname-not-covered:gone.example", "served-certificate-mismatch:shop.example:8443",
                                "weak-key:weak", "unreachable:gone.example", "unreadable:/x.crt"}));
  // The totals are two high (hostname and mismatch), two medium (weak-key and unreachable) and one
  // info (the container finding).
  EXPECT_EQ(with.counts.findings_high, 2u);
  EXPECT_EQ(with.counts.findings_medium, 2u);
  EXPECT_EQ(with.counts.findings_info, 1u);
}

}  // namespace
}  // namespace brimvale
