#include "brimvale/read/trust_anchor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brimvale {
namespace {

// Found only in the system's trust, and an authority: a trust anchor. A copy
// anywhere else, a leaf in the bundle folder (Debian's snake-oil certificate)
// or a store other than Root is not. The system's trust is known by its
// places, or named by the stores that read it (a trust bundle below another
// root); a browser database is not part of it.
TEST(TrustAnchor, OnlyAuthoritiesFoundOnlyInTheSystemsTrust) {
  const std::set<std::string, std::less<>> named = {"/tmp/root/etc/ssl/certs/ca-certificates.crt",
                                                    "/tmp/root/usr/local/share/ca-certificates/corp.crt"};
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
      {{"/tmp/root/etc/ssl/certs/ca-certificates.crt", "/tmp/root/usr/local/share/ca-certificates/corp.crt"},
       true,
       true,
       true},
      {{"/tmp/root/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/ca-certificates.crt"}, true, false, true},
      {{"/tmp/root/etc/ssl/certs/ca-certificates.crt", "/home/u/.pki/nssdb/cert9.db"}, true, true, false},
      {{"/home/u/.mozilla/firefox/a.default/cert9.db"}, true, true, false},
      {{"/tmp/root/etc/ssl/certs/ca-certificates.crt"}, false, false, false},
  };
  for (const Case& c : cases) {
    CertRecord r;
    r.locations = c.locations;
    r.is_ca = c.ca;
    r.self_signed = c.self_signed;
    EXPECT_EQ(is_trust_anchor(r, named), c.anchor) << (c.locations.empty() ? "none" : c.locations.front());
  }
  // Named by nobody, another root's bundle is a file like any other.
  CertRecord elsewhere;
  elsewhere.locations = {"/tmp/root/etc/ssl/certs/ca-certificates.crt"};
  elsewhere.is_ca = true;
  EXPECT_FALSE(is_trust_anchor(elsewhere));
}

}  // namespace
}  // namespace brimvale
