#include "brimvale/read/trust_anchor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brimvale {
namespace {

// Found only in the system's trust, and an authority: a trust anchor. A copy
// anywhere else, a leaf in the bundle folder (Debian's snake-oil certificate)
// or a store other than Root is not.
TEST(TrustAnchor, OnlyAuthoritiesFoundOnlyInTheSystemsTrust) {
  struct Case {
    std::vector<std::string> locations;
    bool ca, self_signed, anchor;
  } cases[] = {
      {{"/etc/ssl/certs/ca-certificates.crt"}, true, true, true},
      {{"store:LocalMachine\\Root", "/etc/pki/tls/certs/ca-bundle.crt"}, true, false, true},
      {{"/usr/local/share/ca-certificates/corp-root.crt"}, false, true, true},
      {{"/etc/ssl/certs/ca-certificates.crt", "/srv/app/ca.pem"}, true, true, false},
      {{"/etc/ssl/certs/ssl-cert-snakeoil.pem"}, false, false, false},
      {{"store:LocalMachine\\CA"}, true, false, false},
      {{"/etc/ssl/certsx/root.pem"}, true, true, false},
      {{"/etc/ssl/cert.pem"}, true, true, true},
      {{}, true, true, false},
  };
  for (const Case& c : cases) {
    CertRecord r;
    r.locations = c.locations;
    r.is_ca = c.ca;
    r.self_signed = c.self_signed;
    EXPECT_EQ(is_trust_anchor(r), c.anchor) << (c.locations.empty() ? "none" : c.locations.front());
  }
}

}  // namespace
}  // namespace brimvale
