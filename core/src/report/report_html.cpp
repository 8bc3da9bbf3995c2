/*
 * Renders a scan result as a single self-contained HTML page. A fixed document with twelve "{}"
 * placeholders is cut once into thirteen literal pieces. render_html_report then appends those
 * pieces in turn, with a value between each: verdict colour and text, scan date, sources, file
 * count, five summary cards, timeline rows and the findings section. Text taken from records goes
 * through append_escaped. The timeline and the findings tables are capped at their row limits,
 * while the cards show the full counts.
 */
#include "brimvale/report/report_html.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "brimvale/judge/expiry.h"
#include "brimvale/version.h"

namespace brimvale {

namespace {

// The document; each "{}" is filled in order (see render_html_report).
constexpr std::string_view kDocument = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brimvale report</title>
<style>
  body{margin:0;background:#F7F1E7;color:#2E2A24;font-family:system-ui,'Segoe UI',sans-serif;line-height:1.55;padding:40px 20px;}
  .wrap{max-width:1020px;margin:0 auto;}
  h1{font-family:Georgia,serif;font-weight:600;font-size:32px;margin:0 0 4px;}
  h2{font-family:Georgia,serif;font-weight:600;font-size:22px;margin:36px 0 12px;}
  .brand{display:flex;align-items:center;gap:10px;margin-bottom:26px;}
  .tile{width:34px;height:34px;border-radius:10px;background:#C4602F;color:#fff;display:flex;align-items:center;justify-content:center;font-family:Georgia,serif;font-size:20px;}
  .verdict{font-weight:700;font-size:18px;color:{};margin:6px 0 24px;}
  .meta{color:#6F675C;font-size:14px;margin-bottom:26px;}
  .cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(130px,1fr));gap:12px;}
  .card{background:#FFFDF9;border:1.5px solid #ECE3D3;border-radius:14px;padding:14px 16px;}
  .card b{display:block;font-size:24px;font-family:Georgia,serif;}
  .card span{color:#6F675C;font-size:13px;font-weight:600;}
  .tablewrap{overflow-x:auto;background:#FFFDF9;border:1.5px solid #ECE3D3;border-radius:14px;}
  table{border-collapse:collapse;width:100%;font-size:13.5px;}
  th,td{text-align:left;padding:9px 14px;border-bottom:1px solid #F0E7D7;vertical-align:top;}
  th{font-size:12px;text-transform:uppercase;letter-spacing:.05em;color:#9A6B34;}
  .days{font-weight:800;white-space:nowrap;}
  .expired{color:#B3401F;} .d30{color:#B3401F;} .d90{color:#9A6B34;} .ok{color:#2E7D4F;}
  .loc{font-family:ui-monospace,Consolas,monospace;font-size:11.5px;word-break:break-all;color:#6F675C;}
  .sev{font-weight:800;white-space:nowrap;}
  .sev-high{color:#B3401F;} .sev-medium{color:#9A6B34;} .sev-info{color:#6F675C;}
  .note{color:#6F675C;font-size:13px;}
  footer{margin-top:36px;color:#9A907E;font-size:12.5px;}
</style></head><body><div class="wrap">
  <div class="brand"><span class="tile">T</span><strong>Tarnholt&nbsp;Brimvale</strong></div>
  <h1>Certificate expiry report</h1>
  <p class="verdict">{}</p>
  
  <p class="meta">Scanned {} (UTC) · sources: {} · {} file(s) examined</p>
  <div class="cards">
    <div class="card"><b>{}</b><span>certificates</span></div>
    <div class="card"><b class="expired">{}</b><span>expired</span></div>
    <div class="card"><b class="d30">{}</b><span>≤ 30 days</span></div>
    <div class="card"><b class="d90">{}</b><span>≤ 90 days</span></div>
    <div class="card"><b class="ok">{}</b><span>healthy</span></div>
  </div>
  <h2>Expiry timeline</h2>
  <div class="tablewrap"><table><thead><tr><th>Days left</th><th>Certificate</th><th>Expires</th><th>Key</th><th>Signature</th><th>Seen at</th></tr></thead><tbody>{}</tbody></table></div>
  {}
  <footer>Generated locally by Brimvale v)html" BRIMVALE_VERSION
                                       R"html(. Certificates and keys never left this machine.</footer>
</div></body></html>
)html";

// Must equal the number of "{}" in kDocument. Adding or removing one means changing this count and
// the sequence of literal calls in render_html_report together.
constexpr std::size_t kPlaceholders = 12;

// The document cut at its placeholders: kPlaceholders + 1 literal pieces.
const std::array<std::string_view, kPlaceholders + 1>& document_pieces() {
  // Built once. The views point into kDocument, which lives for the whole program, so the pieces
  // stay valid.
  static const auto pieces = [] {
    std::array<std::string_view, kPlaceholders + 1> out{};
    std::string_view rest = kDocument;
    for (std::size_t i = 0; i < kPlaceholders; ++i) {
      const std::size_t at = rest.find("{}");
      // Takes the text up to the next placeholder; dropping at + 2 bytes then moves past the two
      // braces.
      out[i] = rest.substr(0, at);
      rest.remove_prefix(at + 2);
    }
    // The text after the twelfth placeholder, which closes the findings area and holds the footer.
    out[kPlaceholders] = rest;
    return out;
  }();
  return pieces;
}

// Copies runs of ordinary characters in one append each and replaces only & < > and ". Apostrophes
// and UTF-8 bytes are kept. For "a<b", it appends "a", then "&lt;", then "b".
void append_escaped(std::string& out, std::string_view s) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      default:
        // Ordinary characters are not copied here; they accumulate as a run starting at plain.
        continue;
    }
    out.append(s.substr(plain, i - plain));
    out.append(rep);
    plain = i + 1;
  }
  // Appends the run after the last replaced character, or the whole input if nothing was replaced.
  out.append(s.substr(plain));
}

void append_number(std::string& out, std::int64_t v) {
  // Room for the 19 digits of the largest 64-bit value, a sign and the terminating NUL.
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%" PRId64, v);
  out.append(buf, static_cast<std::size_t>(n));
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  out.append(buf, static_cast<std::size_t>(n));
}

// The band's CSS class in the report.
const char* band_class(Band band) {
  // Maps each expiry band to the class defined in the document's style rules.
  switch (band) {
    case Band::expired:
      return "expired";
    case Band::expiring_30:
      return "d30";
    case Band::expiring_90:
      return "d90";
    case Band::ok:
      break;
  }
  // Reached for Band::ok and for any value that is not a named band.
  return "ok";
}

void append_timeline_row(std::string& out, const CertRecord& c, std::int64_t scanned_at) {
  // The band is chosen from the same day count the cell shows, so the colour and the number always
  // agree.
  const std::int64_t d = days_left(c.not_after, scanned_at);
  const char* band = band_class(band_of(d));
  out += "<tr><td class=\"days ";
  out += band;
  out += "\">";
  // Past expiry is shown as a positive count followed by "ago"; for example, d = -3 gives "3 ago".
  if (d < 0) {
    append_number(out, -d);
    out += " ago";
  } else {
    append_number(out, d);
  }
  out += "</td><td>";
  append_escaped(out, c.common_name);
  out += "</td><td>";
  // The date text is added without escaping.
  out += utc_date_text(c.not_after);
  out += "</td><td>";
  append_escaped(out, c.key_alg);
  out += "</td><td>";
  append_escaped(out, c.sig_alg);
  out += "</td><td class=\"loc\">";
  // Joins all the locations into one cell with ", ".
  for (std::size_t i = 0; i < c.locations.size(); ++i) {
    if (i > 0) out += ", ";
    append_escaped(out, c.locations[i]);
  }
  out += "</td></tr>\n";
}

void append_findings_section(std::string& out, const std::vector<Finding>& findings) {
  // With no findings nothing is added, so the heading and the table are both absent.
  if (findings.empty()) return;
  out +=
      "<h2>Findings</h2><div class=\"tablewrap\"><table><thead><tr><th>Severity</th><th>Subject</th><th>Detail</th>"
      "</tr></thead><tbody>";
  // Only the first FINDINGS_ROW_LIMIT findings are shown, in the order given.
  const std::size_t n = std::min(findings.size(), FINDINGS_ROW_LIMIT);
  for (std::size_t i = 0; i < n; ++i) {
    const Finding& f = findings[i];
    // The severity name is used both as the class suffix and as the visible text, without
    // escaping.
    const char* sev = severity_name(f.severity);
    out += "<tr><td class=\"sev sev-";
    out += sev;
    out += "\">";
    out += sev;
    out += "</td><td>";
    append_escaped(out, f.subject);
    out += "</td><td>";
    append_escaped(out, f.detail);
    out += "</td></tr>\n";
  }
  out += "</tbody></table></div>";
}

}  // namespace

// Reserves the input size because escaping only ever lengthens the text.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s);
  return out;
}

// The verdict comes from the counts, not from the certificate list.
std::string render_html_report(const ScanResult& r) {
  const auto& piece = document_pieces();
  const Verdict verdict = verdict_for(r.counts);
  const std::size_t rows = std::min(r.certs.size(), TIMELINE_ROW_LIMIT);
  std::string out;
  // For example, 10 certificates and 2 findings reserve the document size + 2560 + 384 bytes.
  out.reserve(kDocument.size() + rows * 256 + std::min(r.findings.size(), FINDINGS_ROW_LIMIT) * 192);

  std::size_t next = 0;
  // Each call appends the next piece, so every value must be appended between the two literal
  // calls around its placeholder, in document order.
  const auto literal = [&] { out.append(piece[next++]); };
  literal();
  // The colour goes into the style rule for .verdict, which is the first placeholder.
  out += verdict.colour;
  literal();
  out += verdict.text;
  literal();
  out += utc_date_text(r.scanned_at);
  literal();
  for (std::size_t i = 0; i < r.sources.size(); ++i) {
    // Sources are escaped and joined with a spaced middle dot; with no sources the spot stays
    // empty.
    if (i > 0) out += " \u00B7 ";
    append_escaped(out, r.sources[i]);
  }
  literal();
  // The file count's placeholder comes before the cards in the meta line, so it is written first.
  append_number(out, r.counts.files_looked_at);
  // The five card values, in the order of the cards: all certificates, expired, up to 30 days, up
  // to 90 days, and healthy.
  for (std::uint64_t n : {r.counts.certs, r.counts.expired, r.counts.expiring_30, r.counts.expiring_90, r.counts.ok}) {
    literal();
    append_number(out, n);
  }
  literal();
  // Writes the first rows certificates in the order the result holds them; no sorting is done
  // here.
  for (std::size_t i = 0; i < rows; ++i) append_timeline_row(out, r.certs[i], r.scanned_at);
  literal();
  append_findings_section(out, r.findings);
  literal();
  return out;
}

}  // namespace brimvale
