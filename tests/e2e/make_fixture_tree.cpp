// Writes the certificate tree that the end-to-end run of the real program
// scans. Expiry dates are relative to "now" (the clock, or the second
// argument), a few hours off whole days so that a scan started within the
// next hours sees the same day counts.
//
//   make_fixture_tree OUT_DIR [NOW_SECONDS]
//   make_fixture_tree --many N OUT_DIR [NOW_SECONDS]
//   make_fixture_tree --renewal OUT_DIR [NOW_SECONDS]
//
// OUT_DIR/
//   expired/old.pem          expired 400 days ago
//   soon/ten-days.pem        10 days left, SANs app.fixture.example
//   soon/sixty-days.der      60 days left, DER
//   healthy/healthy.crt      400 days left, EC P-256
//   bundle/chain.pem         a CA and a leaf it issued (two certificates)
//   markup/markup.pem        a common name full of markup
//   copy/ten-days-copy.pem   the 10-day certificate again (merged into one record)
//   keystore.jks             recognised, not opened
// (the locked PFX is added by the stage script with the openssl tool)
//
// With --many, OUT_DIR holds N distinct certificates instead, one PEM file each
// (OUT_DIR/dKKK/host-NNNNNN.pem, 500 files a folder): common names
// host-NNNNNN.many.example, expiry spread evenly from 400 days ago to 800 days
// ahead (every band), issued by four CAs that are not in the tree, RSA and EC
// keys in turn. The large-result tests and bench/window_scale.sh use it.
//
// With --renewal, OUT_DIR holds three certificates for the same names
// (shop.fixture.example and www.shop.fixture.example), as an ACME client
// keeps them in archive/ after each renewal: cert1.pem expired 210 days ago,
// cert2.pem with 20 days left, cert3.pem issued a day ago with 89 days left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_certs.h"

namespace fs = std::filesystem;
using brimvale::testing::CertSpec;
using brimvale::testing::make_cert;
using brimvale::testing::to_pem;

namespace {

constexpr std::int64_t kDay = 86400;

bool write_file(const fs::path& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_fixture_tree: cannot write %s\n", path.string().c_str());
    return false;
  }
  return true;
}

std::string der_text(const std::vector<std::uint8_t>& der) { return std::string(der.begin(), der.end()); }

CertSpec spec(const std::string& cn, std::int64_t not_after, std::uint8_t serial) {
  CertSpec s;
  s.subject = {{"2.5.4.10", "Brimvale Fixtures"}, {"2.5.4.3", cn}};
  s.not_before = not_after - 365 * kDay;
  s.not_after = not_after;
  s.serial = {0x10, serial};
  return s;
}

int usage() {
  std::fprintf(stderr, "usage: make_fixture_tree [--many N | --renewal] OUT_DIR [NOW_SECONDS]\n");
  return 2;
}

int write_many(const fs::path& out, long long n, std::int64_t now, std::int64_t slack) {
  for (long long i = 0; i < n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "host-%06lld", i);
    const std::string host = std::string(name) + ".many.example";
    const std::int64_t days = -400 + i * 1200 / n;
    CertSpec s;
    s.subject = {{"2.5.4.10", "Brimvale Many"}, {"2.5.4.3", host}};
    s.issuer = {{"2.5.4.10", "Brimvale Many"}, {"2.5.4.3", "Many Issuing CA " + std::to_string(i % 4)}};
    s.not_after = now + days * kDay + slack;
    s.not_before = s.not_after - 398 * kDay;
    s.serial = {0x20, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                static_cast<std::uint8_t>(i)};
    s.dns_sans = {host, "alt-" + host};
    if (i % 3 == 2) {
      s.key = CertSpec::Key::ec_p256;
      s.sig_oid = "1.2.840.10045.4.3.2";  // ecdsa-with-SHA256
    }
    if (!write_file(out / ("d" + std::to_string(i / 500)) / (std::string(name) + ".pem"), to_pem(make_cert(s)))) {
      return 1;
    }
  }
  return 0;
}

int write_renewals(const fs::path& out, std::int64_t now, std::int64_t slack) {
  const struct {
    const char* file;
    std::int64_t from, to;  // days from now
  } renewals[] = {{"cert1.pem", -300, -210}, {"cert2.pem", -200, 20}, {"cert3.pem", -1, 89}};
  std::uint8_t serial = 0x40;
  for (const auto& r : renewals) {
    CertSpec s;
    s.subject = {{"2.5.4.3", "shop.fixture.example"}};
    s.issuer = {{"2.5.4.10", "Brimvale Fixtures"}, {"2.5.4.3", "Fixture ACME CA"}};
    s.dns_sans = {"shop.fixture.example", "www.shop.fixture.example"};
    s.not_before = now + r.from * kDay + slack;
    s.not_after = now + r.to * kDay + slack;
    s.serial = {0x30, serial++};
    if (!write_file(out / r.file, to_pem(make_cert(s)))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long long many = -1;
  bool renewal = false;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--many") {
    many = std::strtoll(argv[2], nullptr, 10);
    if (many <= 0) return usage();
    first = 3;
  } else if (argc > 1 && std::string(argv[1]) == "--renewal") {
    renewal = true;
    first = 2;
  }
  if (argc - first < 1 || argc - first > 2) return usage();
  const fs::path out = argv[first];
  const std::int64_t now =
      argc - first == 2 ? std::strtoll(argv[first + 1], nullptr, 10) : static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t slack = 6 * 3600;  // the scan may start up to 6 hours later
  if (many > 0) return write_many(out, many, now, slack);
  if (renewal) return write_renewals(out, now, slack);

  CertSpec expired = spec("expired.fixture.example", now - 400 * kDay + slack, 1);

  CertSpec ten = spec("ten-days.fixture.example", now + 10 * kDay + slack, 2);
  ten.dns_sans = {"app.fixture.example", "ten-days.fixture.example"};

  CertSpec sixty = spec("sixty-days.fixture.example", now + 60 * kDay + slack, 3);

  CertSpec healthy = spec("healthy.fixture.example", now + 400 * kDay + slack, 4);
  healthy.key = CertSpec::Key::ec_p256;
  healthy.sig_oid = "1.2.840.10045.4.3.2";  // ecdsa-with-SHA256
  healthy.dns_sans = {"www.healthy.example"};

  CertSpec ca = spec("Fixture Bundle CA", now + 900 * kDay + slack, 5);
  ca.subject = {{"2.5.4.10", "Brimvale Fixtures"}, {"2.5.4.3", "Fixture Bundle CA"}};
  ca.ca = true;
  CertSpec leaf = spec("bundle-leaf.fixture.example", now + 200 * kDay + slack, 6);
  leaf.issuer = ca.subject;

  CertSpec markup = spec("<img src=x onerror=window.__xss=1><b>bold</b>", now + 120 * kDay + slack, 7);

  const std::string ten_pem = to_pem(make_cert(ten));
  bool ok = write_file(out / "expired" / "old.pem", to_pem(make_cert(expired))) &&
            write_file(out / "soon" / "ten-days.pem", ten_pem) &&
            write_file(out / "soon" / "sixty-days.der", der_text(make_cert(sixty))) &&
            write_file(out / "healthy" / "healthy.crt", to_pem(make_cert(healthy))) &&
            write_file(out / "bundle" / "chain.pem", to_pem(make_cert(ca)) + to_pem(make_cert(leaf))) &&
            write_file(out / "markup" / "markup.pem", to_pem(make_cert(markup))) &&
            write_file(out / "copy" / "ten-days-copy.pem", ten_pem) &&
            write_file(out / "keystore.jks", std::string("\xfe\xed\xfe\xed\x00\x00\x00\x02", 8));
  return ok ? 0 : 1;
}
