/*
 * Decides whether a certificate record counts as a trust anchor from where copies of it were
 * found. Known bundle files, paths under managed trust folders, "store:" locations ending in
 * "\Root", and locations the caller passes in system_trust count as trusted. A record qualifies
 * only if it is a CA or self-signed and every one of its locations is trusted.
 */
#include "brimvale/read/trust_anchor.h"

#include <array>

namespace brimvale {
namespace {

constexpr std::array<std::string_view, 5> kTrustBundles{
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"};

// Folders whose every certificate the distribution's trust tools manage.
constexpr std::array<std::string_view, 5> kTrustFolders{"/etc/ssl/certs/", "/usr/share/ca-certificates/",
                                                        "/usr/local/share/ca-certificates/", "/etc/pki/ca-trust/",
                                                        "/etc/ca-certificates/"};

}  // namespace

std::span<const std::string_view> trust_bundle_files() { return kTrustBundles; }

bool is_trust_store_location(std::string_view location) {
  // A "store:" location never falls through to the path checks.
  if (location.starts_with("store:")) return location.ends_with("\\Root");
  for (std::string_view bundle : kTrustBundles) {
    if (location == bundle) return true;
  }
  for (std::string_view folder : kTrustFolders) {
    if (location.starts_with(folder)) return true;
  }
  return false;
}

bool is_trust_anchor(const CertRecord& c, const std::set<std::string, std::less<>>& system_trust) {
  // A record found nowhere is never an anchor, and a single copy outside any trust location
  // disqualifies it.
  if (c.locations.empty() || !(c.is_ca || c.self_signed)) return false;
  for (const std::string& location : c.locations) {
    if (!is_trust_store_location(location) && !system_trust.contains(location)) return false;
  }
  return true;
}

}  // namespace brimvale
