// The certificate summary over arbitrary bytes: it must never crash, and what
// it returns must hold for every record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/summary.h"

namespace {

bool valid_utf8(const std::string& s) { return brimvale::sanitize_utf8(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto r = brimvale::summarize_certificate(bytes);
  if (!r.ok()) {
    if (r.error().message != "not a valid X.509 certificate") __builtin_trap();
    return 0;
  }
  const brimvale::CertRecord& c = *r;
  if (c.fingerprint.size() != 64) __builtin_trap();
  for (char ch : c.fingerprint) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) __builtin_trap();
  }
  // Every text reaches JSON, CSV and HTML: it must be UTF-8.
  for (const std::string* s :
       {&c.subject, &c.issuer, &c.common_name, &c.issuer_label, &c.serial, &c.sig_alg, &c.key_alg}) {
    if (!valid_utf8(*s)) __builtin_trap();
  }
  // The name shown is a piece of the name's text (or all of it).
  if (c.subject.find(c.common_name) == std::string::npos) __builtin_trap();
  if (c.issuer.find(c.issuer_label) == std::string::npos) __builtin_trap();
  for (const std::string& s : c.sans) {
    if (!valid_utf8(s)) __builtin_trap();
  }
  if (c.self_signed != (c.subject == c.issuer) || !c.locations.empty()) __builtin_trap();

  // Bytes after the certificate change nothing, the fingerprint included.
  std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0x00);
  auto again = brimvale::summarize_certificate(longer);
  if (!again.ok() || !(*again == c)) __builtin_trap();
  return 0;
}
