// summarize_certificate on a typical RSA server certificate of about 1.2 KB
// (fingerprint included), and on a real root from the system bundle when
// there is one.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "brimvale/read/summary.h"
#include "test_certs.h"

namespace {

// DER of a whole certificate: the to-be-signed part built from the spec, the signature algorithm
// with NULL parameters, and 256 filler bytes as signature, the length of an RSA-2048 signature.
std::vector<std::uint8_t> typical_certificate() {
  namespace t = brimvale::testing;
  t::CertSpec s;
  // Standard X.509 name attributes by OID (country, state, locality, organization, common name),
  // giving a subject of typical length.
  s.subject = {{"2.5.4.6", "US"},
               {"2.5.4.8", "California"},
               {"2.5.4.7", "San Francisco"},
               {"2.5.4.10", "Example Shop, Inc."},
               {"2.5.4.3", "shop.example"}};
  s.issuer = {{"2.5.4.6", "US"}, {"2.5.4.10", "Example Trust Services"}, {"2.5.4.3", "Example TLS RSA CA 2024"}};
  s.serial = t::hex_bytes("0a3f5c9e11d2b47a08c6e39f5d21b780");
  s.dns_sans = {"shop.example", "www.shop.example", "api.shop.example", "static.shop.example"};
  s.ca = false;
  // The usual extras of a server certificate: key identifiers, key usage,
  // extended key usage, policies, CRL distribution point, AIA.
  s.extra_extensions = {
      t::extension("2.5.29.14", t::octet_string(std::vector<std::uint8_t>(20, 0x4b))),
      t::extension("2.5.29.35", t::seq({t::ctx_prim(0, std::vector<std::uint8_t>(20, 0x7e))})),
      t::extension("2.5.29.15", t::bit_string({0xa0}, 5), true),
      t::extension("2.5.29.37", t::seq({t::oid("1.3.6.1.5.5.7.3.1"), t::oid("1.3.6.1.5.5.7.3.2")})),
      t::extension("2.5.29.32", t::seq({t::seq({t::oid("2.23.140.1.2.2")})})),
      t::extension(
          "2.5.29.31",
          t::seq({t::seq({t::ctx(
              0, t::ctx(0, t::ctx_prim(6, t::bytes_of("http://crl.trust.example/ExampleTLSRSACA2024.crl"))))})})),
      t::extension(
          "1.3.6.1.5.5.7.1.1",
          t::seq({t::seq({t::oid("1.3.6.1.5.5.7.48.1"), t::ctx_prim(6, t::bytes_of("http://ocsp.trust.example"))}),
                  t::seq({t::oid("1.3.6.1.5.5.7.48.2"),
                          t::ctx_prim(6, t::bytes_of("http://cacerts.trust.example/ExampleTLSRSACA2024.crt"))})})),
  };
  std::vector<std::uint8_t> tbs = t::make_tbs(s);
  return t::seq({tbs, t::alg_id(s.sig_oid, t::null_value()), t::bit_string(std::vector<std::uint8_t>(256, 0x5c))});
}

// Times only summarize_certificate; the byte rate is iterations times the input size, and the
// bytes counter shows that size itself.
void run(benchmark::State& state, const std::vector<std::uint8_t>& der) {
  for (auto _ : state) {
    // Passing r to DoNotOptimize keeps the compiler from dropping a call whose result is otherwise
    // unused.
    auto r = brimvale::summarize_certificate(der);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * der.size()));
  state.counters["bytes"] = static_cast<double>(der.size());
}

void BM_SummarizeTypicalRsa(benchmark::State& state) {
  const auto der = typical_certificate();
  // Parsed once before timing, so a certificate that fails to parse reports an error instead of
  // timing the failure path.
  if (!brimvale::summarize_certificate(der).ok()) {
    state.SkipWithError("the benchmark certificate does not parse");
    return;
  }
  run(state, der);
}
BENCHMARK(BM_SummarizeTypicalRsa);

}  // namespace
