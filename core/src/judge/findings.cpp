/*
 * Turns certificate records, hostnames and optional probe results into one finding list plus
 * tallies. compute_findings first collects the subjects of CA and self-signed certificates. It
 * then runs check_certificate on each record, which counts its expiry band and, unless the
 * certificate has expired, applies the signature, key and chain rules. Hostnames are cleaned by
 * prepare_hostname and matched through cert_covers and covers_host, and probe results go through
 * check_probed. A stable sort by severity runs before container findings are appended, and every
 * finding is tallied at the end.
 */
#include "brimvale/judge/findings.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>

#include "brimvale/base/ip_address.h"
#include "brimvale/base/text.h"
#include "brimvale/judge/expiry.h"
#include "brimvale/probe/probe.h"

namespace brimvale {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// RSA keys under 2048 bits and EC keys under 256 bits are weak, and so is any DSA key. Other
// key_alg prefixes never count as weak.
bool is_weak_key(const CertRecord& c) {
  const std::string_view alg = c.key_alg;
  if (alg.starts_with("RSA")) return c.key_bits < 2048;
  if (alg.starts_with("DSA")) return true;
  if (alg.starts_with("EC")) return c.key_bits < 256;
  return false;
}

Finding cert_finding(const CertRecord& c, FindingKind kind, std::string detail) {
  return finding_of(kind, c.common_name, std::move(detail), c.fingerprint);
}

// "expires {date} — {days} {days_word} left"
std::string expires_detail(const CertRecord& c, std::int64_t days, const char* days_word) {
  return "expires " + utc_date_text(c.not_after) + " \u2014 " + std::to_string(days) + " " + days_word + " left";
}

// Raises the findings of one certificate, in rule order, and counts its band.
void check_certificate(const CertRecord& c, std::int64_t scanned_at,
                       const std::unordered_set<std::string_view>& issuing_subjects, std::vector<Finding>& out,
                       Counts& counts) {
  // Days are floored, so a certificate one second past not_after gives -1 and lands in the expired
  // band.
  const std::int64_t days = days_left(c.not_after, scanned_at);
  switch (band_of(days)) {
    case Band::expired:
      ++counts.expired;
      out.push_back(
          cert_finding(c, FindingKind::expired,
                       "expired " + utc_date_text(c.not_after) + " (" + std::to_string(-days) + " days ago)"));
      return;  // the other rules skip expired certificates
    case Band::expiring_30:
      ++counts.expiring_30;
      // The 30-day band includes 0 and 1 days, hence the "day(s)" wording; the 90-day band always
      // has 31 or more.
      out.push_back(cert_finding(c, FindingKind::expiring_30, expires_detail(c, days, "day(s)")));
      break;
    case Band::expiring_90:
      ++counts.expiring_90;
      out.push_back(cert_finding(c, FindingKind::expiring_90, expires_detail(c, days, "days")));
      break;
    case Band::ok:
      ++counts.ok;
      break;
  }
  // No client checks a trust anchor's signature on itself: a self-signed
  // certificate's own signature algorithm weakens nothing.
  if (!c.self_signed && (contains(c.sig_alg, "SHA1") || contains(c.sig_alg, "MD5"))) {
    out.push_back(cert_finding(c, FindingKind::sha1_signature,
                               "signed with " + c.sig_alg + " \u2014 obsolete, browsers reject it"));
  }
  if (is_weak_key(c)) out.push_back(cert_finding(c, FindingKind::weak_key, "weak key: " + c.key_alg));
  // A certificate counts as chained when some scanned CA or self-signed certificate has a subject
  // byte-equal to its issuer.
  if (!c.self_signed && !issuing_subjects.contains(c.issuer)) {
    out.push_back(cert_finding(c, FindingKind::incomplete_chain,
                               "issuer not found among scanned sources/stores (" + c.issuer_label + ")"));
  }
}

// Expired certificates cover nothing; the first unexpired one that covers the host ends the
// search.
bool host_is_covered(const std::vector<CertRecord>& certs, std::string_view host, std::int64_t scanned_at) {
  for (const CertRecord& c : certs) {
    if (days_left(c.not_after, scanned_at) >= 0 && cert_covers(c, host)) return true;
  }
  return false;
}

// A probed endpoint that could not be reached, whose served leaf does not
// cover its name, or that speaks only an obsolete TLS version. Whether the
// leaf has expired is the expiry rules' business.
void check_probed(const ProbedHost& p, const std::vector<CertRecord>& certs, std::vector<Finding>& out) {
  if (p.unreachable) {
    out.push_back(finding_of(FindingKind::unreachable, p.entry, *p.unreachable));
    return;
  }
  // If several records share the served fingerprint, the last one is used; no fingerprint or no
  // match is reported as unreadable.
  const CertRecord* leaf = nullptr;
  if (p.leaf_fingerprint) {
    for (const CertRecord& c : certs) {
      if (c.fingerprint == *p.leaf_fingerprint) leaf = &c;
    }
  }
  if (leaf == nullptr) {
    out.push_back(
        finding_of(FindingKind::served_certificate_mismatch, p.entry, "the served certificate could not be read"));
  } else if (!cert_covers(*leaf, p.host)) {
    out.push_back(finding_of(FindingKind::served_certificate_mismatch, p.entry,
                             "the served certificate (" + leaf->common_name + ") does not cover this hostname",
                             leaf->fingerprint));
  }
  // The probe offers every version up to TLS 1.3: one of these means the
  // server speaks nothing newer.
  if (p.protocol == "TLS 1.0" || p.protocol == "TLS 1.1") {
    out.push_back(finding_of(FindingKind::obsolete_tls, p.entry, "serves only " + p.protocol));
  }
}

}  // namespace

bool cert_covers(const CertRecord& c, std::string_view host) {
  std::string_view bare = host;
  // A bracketed literal such as "[::1]" is unwrapped. An IPv6 host is compared only with the IPv6
  // SANs, as a parsed value rather than as text.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (const std::optional<Ipv6Address> v6 = parse_ipv6_address(bare)) {
    return std::find(c.ipv6_sans.begin(), c.ipv6_sans.end(), *v6) != c.ipv6_sans.end();
  }
  // Each DNS SAN is lower-cased here but the host is not; compute_findings lowers its hostnames
  // through prepare_hostname.
  for (const std::string& san : c.sans) {
    if (covers_host(unicode_lower(san), host)) return true;
  }
  return false;
}

// An equal SAN covers the host, and a "*." wildcard covers exactly one extra leftmost label. For
// "*.example.com", "a.example.com" leaves the label "a." and matches. "a.b.example.com" leaves
// "a.b.", which still holds a dot, and "example.com" is no longer than the suffix.
bool covers_host(std::string_view san_lower, std::string_view host) {
  if (san_lower == host) return true;
  if (san_lower.size() < 2 || !san_lower.starts_with("*.")) return false;
  const std::string_view suffix = san_lower.substr(2);
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  std::string_view label = host.substr(0, host.size() - suffix.size());
  // The host is longer than the suffix, so label is non-empty here. It must end in the dot that
  // joins it to the suffix, so "aexample.com" fails.
  if (label.back() != '.') return false;
  while (!label.empty() && label.back() == '.') label.remove_suffix(1);
  return !label.empty() && !contains(label, ".");
}

// Entries are trimmed and lower-cased; blank entries and those starting with '#' give nullopt and
// are skipped.
std::optional<std::string> prepare_hostname(std::string_view entry) {
  std::string host = unicode_lower(trim_unicode_whitespace(entry));
  if (host.empty() || host.starts_with('#')) return std::nullopt;
  return host;
}

FindingsOutcome compute_findings(const std::vector<CertRecord>& certs, const std::vector<std::string>& hostnames,
                                 std::int64_t scanned_at, std::vector<Finding> container_findings,
                                 const std::optional<std::vector<ProbedHost>>& probes,
                                 std::vector<Finding> key_findings) {
  FindingsOutcome result;
  Counts& counts = result.counts;
  std::vector<Finding>& findings = result.findings;

  // The views point into the subject strings of certs, which stay alive while the set is used.
  std::unordered_set<std::string_view> issuing_subjects;
  for (const CertRecord& c : certs) {
    if (c.is_ca || c.self_signed) issuing_subjects.insert(c.subject);
  }

  for (const CertRecord& c : certs) check_certificate(c, scanned_at, issuing_subjects, findings, counts);

  for (const std::string& entry : hostnames) {
    std::optional<std::string> host = prepare_hostname(entry);
    if (!host) continue;
    // With probing, "host:port" names an endpoint; the name is the host part.
    std::string name = *host;
    if (probes) {
      if (Result<ProbeTarget> t = parse_probe_target(*host); t.ok()) name = t->host;
    }
    if (!host_is_covered(certs, name, scanned_at)) {
      findings.push_back(finding_of(FindingKind::hostname_not_covered, std::move(*host),
                                    "no unexpired certificate in the scan covers this hostname"));
    }
  }

  if (probes) {
    for (const ProbedHost& p : *probes) {
      check_probed(p, certs, findings);
    }
  }

  // Key findings are sorted along with the rest. The sort is stable, so each severity keeps rule
  // order. Container findings are appended after the sort and stay last whatever their severity,
  // though they are still tallied.
  findings.insert(findings.end(), std::make_move_iterator(key_findings.begin()),
                  std::make_move_iterator(key_findings.end()));
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  findings.insert(findings.end(), std::make_move_iterator(container_findings.begin()),
                  std::make_move_iterator(container_findings.end()));

  counts.certs = certs.size();
  for (const Finding& f : findings) {
    switch (f.severity) {
      case Severity::high:
        ++counts.findings_high;
        break;
      case Severity::medium:
        ++counts.findings_medium;
        break;
      case Severity::info:
        ++counts.findings_info;
        break;
    }
  }
  return result;
}

}  // namespace brimvale
