/*
 * Checks the HTML report as text. It covers escaping, the empty page, the band and day text of a
 * timeline cell at each band boundary, and how record texts are escaped and joined. It also checks
 * that the row limits cut the tables while leaving the summary cards whole. The helpers count
 * occurrences and build a certificate with fixed algorithms and one location.
 */
#include "brimvale/report/report_html.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace brimvale {
namespace {

constexpr std::int64_t kNow = 1750000000;  // 2025-06-15 15:06:40 UTC
constexpr std::int64_t kDay = 86400;

// Counts overlapping matches as well, because each search resumes one byte after the previous
// match.
std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Fixed algorithm names and one location keep the row text predictable; only the name and the
// expiry vary.
CertRecord cert(std::string cn, std::int64_t not_after) {
  CertRecord c;
  c.common_name = std::move(cn);
  c.not_after = not_after;
  c.key_alg = "RSA-2048";
  c.sig_alg = "SHA256-RSA";
  c.locations = {"/etc/ssl/a.pem"};
  return c;
}

// The ampersand of an existing entity is escaped again; apostrophes and UTF-8 bytes pass through
// unchanged.
TEST(HtmlEscape, AmpersandFirstThenMarkup) {
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;'&amp;'&lt;/a&gt;");
  EXPECT_EQ(html_escape("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(html_escape(""), "");
}

// With all counts at zero the verdict is the healthy one. The empty source list leaves two spaces
// after "sources:". No findings heading appears, and the page uses no carriage returns.
TEST(RenderHtmlReport, EmptyScan) {
  ScanResult r;
  r.scanned_at = kNow;
  const std::string html = render_html_report(r);
  EXPECT_NE(html.find(".verdict{font-weight:700;font-size:18px;color:#2E7D4F;"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"verdict\">All certificates healthy</p>\n  \n"), std::string::npos);
  EXPECT_NE(html.find("Scanned 2025-06-15 (UTC) \u00B7 sources:  \u00B7 0 file(s) examined"), std::string::npos);
  // Four cards carry a band class and one, the certificates card, has none.
  EXPECT_EQ(count(html, "\">0</b>"), 4u);
  EXPECT_EQ(count(html, "<b>0</b>"), 1u);
  EXPECT_NE(html.find("<tbody></tbody></table></div>\n  \n  <footer>"), std::string::npos);
  EXPECT_EQ(html.find("Findings"), std::string::npos);
  EXPECT_TRUE(html.starts_with("<!doctype html>\n"));
  EXPECT_TRUE(html.ends_with("</div></body></html>\n"));
  EXPECT_EQ(html.find('\r'), std::string::npos);
}

// The offsets are in seconds. One second past expiry already reads "1 ago", and 30 days plus 23
// hours still reads 30. The boundaries are 30 for d30, 90 for d90 and 91 for ok.
TEST(RenderHtmlReport, TimelineBandsAndDaysText) {
  const struct {
    std::int64_t offset;
    const char* cell;
  } cases[] = {
      {-1, "<td class=\"days expired\">1 ago</td>"},
      {-3 * kDay, "<td class=\"days expired\">3 ago</td>"},
      {0, "<td class=\"days d30\">0</td>"},
      {30 * kDay, "<td class=\"days d30\">30</td>"},
      {30 * kDay + 23 * 3600, "<td class=\"days d30\">30</td>"},
      {31 * kDay, "<td class=\"days d90\">31</td>"},
      {90 * kDay, "<td class=\"days d90\">90</td>"},
      {91 * kDay, "<td class=\"days ok\">91</td>"},
  };
  for (const auto& c : cases) {
    ScanResult r;
    r.scanned_at = kNow;
    r.certs = {cert("x", kNow + c.offset)};
    EXPECT_NE(render_html_report(r).find(c.cell), std::string::npos) << c.offset;
  }
}

// kNow - 1741305600 = 8694400 seconds, which is about 100.6 days in the past and is shown as "101
// ago". A finding detail that already holds an entity is escaped once more.
TEST(RenderHtmlReport, RowCellsAreEscapedAndLocationsJoined) {
  ScanResult r;
  r.scanned_at = kNow;
  r.sources = {"C:\\certs", "a<b"};
  r.certs = {cert("<x> & \"y\"", 1741305600)};
  r.certs[0].locations = {"/a", "/b&c", "/d"};
  r.findings = {Finding{Severity::medium, FindingKind::weak_key, "<x>", "already &lt; escaped", std::nullopt}};
  const std::string html = render_html_report(r);
  EXPECT_NE(html.find("<tr><td class=\"days expired\">101 ago</td><td>&lt;x&gt; &amp; &quot;y&quot;</td>"
                      "<td>2025-03-07</td><td>RSA-2048</td><td>SHA256-RSA</td><td class=\"loc\">/a, /b&amp;c, /d</td>"
                      "</tr>\n</tbody>"),
            std::string::npos);
  EXPECT_NE(html.find("sources: C:\\certs \u00B7 a&lt;b \u00B7 0 file(s)"), std::string::npos);
  EXPECT_NE(html.find("<tbody><tr><td class=\"sev sev-medium\">medium</td><td>&lt;x&gt;</td>"
                      "<td>already &amp;lt; escaped</td></tr>\n</tbody></table></div>\n  <footer>"),
            std::string::npos);
}

// The first 2000 certificates and the first 1000 findings are listed, as c1999/c2000 and
// s999/s1000 show. The cards still read 2500, because they come from the counts.
TEST(RenderHtmlReport, RowLimitsLeaveCardsWhole) {
  ScanResult r;
  r.scanned_at = kNow;
  for (int i = 0; i < 2500; ++i) r.certs.push_back(cert("c" + std::to_string(i), kNow + 200 * kDay));
  for (int i = 0; i < 1200; ++i)
    r.findings.push_back(Finding{Severity::info, FindingKind::unreadable, "s" + std::to_string(i), "d", {}});
  r.counts.certs = r.counts.ok = 2500;
  r.counts.findings_info = 1200;
  const std::string html = render_html_report(r);
  EXPECT_EQ(count(html, "<tr><td class=\"days "), TIMELINE_ROW_LIMIT);
  EXPECT_NE(html.find("<td>c1999</td>"), std::string::npos);
  EXPECT_EQ(html.find("<td>c2000</td>"), std::string::npos);
  EXPECT_EQ(count(html, "<tr><td class=\"sev "), FINDINGS_ROW_LIMIT);
  EXPECT_NE(html.find("<td>s999</td>"), std::string::npos);
  EXPECT_EQ(html.find("<td>s1000</td>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"card\"><b>2500</b><span>certificates</span></div>"), std::string::npos);
  EXPECT_NE(html.find("<b class=\"ok\">2500</b>"), std::string::npos);
}

}  // namespace
}  // namespace brimvale
