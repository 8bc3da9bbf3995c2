// The Java keystore reader, the sealed-object skipper, the PKCS#7 reader (DER
// and BER), the PKCS#7 PEM scan and the content sniffing, over bytes in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/base64.h"
#include "parse/keystore.h"
#include "parse/pem.h"
#include "parse/pkcs7.h"
#include "parse/sealed_object.h"
#include "parse/sniff.h"

namespace {

using brimvale::der::Bytes;

bool inside(Bytes part, Bytes whole) {
  return part.data() >= whole.data() && part.size() <= whole.size() &&
         part.data() - whole.data() <= static_cast<std::ptrdiff_t>(whole.size() - part.size());
}

// The PKCS#7 PEM scan written the obvious way, to hold the fast one against.
std::vector<std::vector<std::uint8_t>> reference_scan(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> blocks;
  for (std::size_t pos = 0;;) {
    std::size_t begin = std::string_view::npos;
    std::string_view label;
    for (std::string_view l : brimvale::parse::kPemPkcs7Labels) {
      const std::size_t at = text.find("-----BEGIN " + std::string(l) + "-----", pos);
      if (at < begin) {
        begin = at;
        label = l;
      }
    }
    if (begin == std::string_view::npos) break;
    const std::size_t start = begin + 16 + label.size();
    const std::string end_marker = "-----END " + std::string(label) + "-----";
    const std::size_t end = text.find(end_marker, start);
    if (end == std::string_view::npos) break;
    std::string body;
    for (char c : text.substr(start, end - start)) {
      if (std::string_view(" \t\n\f\r").find(c) == std::string_view::npos) body += c;
    }
    if (auto decoded = brimvale::parse::decode_base64_strict(body)) blocks.push_back(std::move(*decoded));
    pos = end + end_marker.size();
  }
  return blocks;
}

void check_keystore(Bytes in) {
  const auto ks = brimvale::parse::read_java_keystore(in);
  if (!ks.ok()) {
    if (ks.error().message.empty()) __builtin_trap();
    return;
  }
  if (!brimvale::parse::keystore_format(in)) __builtin_trap();
  const std::uint8_t* last_end = in.data();
  for (const auto& c : ks->certificates) {
    if (!inside(c.der, in) || !inside(c.alias, in) || c.der.data() < last_end) __builtin_trap();
    last_end = c.der.data() + c.der.size();
  }
  if (ks->digested.data() != in.data() || ks->digest.size() != 20 ||
      ks->digest.data() != in.data() + ks->digested.size() || !inside(ks->digest, in)) {
    __builtin_trap();
  }
  // Without the last byte of its digest the keystore is truncated.
  const auto cut = brimvale::parse::read_java_keystore(in.first(ks->digested.size() + 19));
  if (cut.ok() || cut.error().message.rfind("truncated ", 0) != 0) __builtin_trap();
}

void check_sealed(Bytes in) {
  const auto r = brimvale::parse::skip_sealed_object(in);
  if (r.status != brimvale::parse::SealedSkip::ok) return;
  if (r.length == 0 || r.length > in.size()) __builtin_trap();
  if (brimvale::parse::skip_sealed_object(in.first(r.length - 1)).status != brimvale::parse::SealedSkip::truncated) {
    __builtin_trap();
  }
}

void check_pkcs7(Bytes in) {
  const auto certs = brimvale::parse::read_pkcs7_certificates(in);
  if (!certs.ok()) return;
  // Whatever the reader accepts, the sniffing recognises.
  if (!brimvale::parse::looks_like_pkcs7(in)) __builtin_trap();
  const std::uint8_t* last_end = in.data();
  for (Bytes c : *certs) {
    if (!inside(c, in) || c.empty() || c[0] != 0x30 || c.data() < last_end) __builtin_trap();
    last_end = c.data() + c.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes in(data, size);
  check_keystore(in);
  check_sealed(in);
  check_pkcs7(in);
  if (brimvale::parse::looks_like_pfx(in) && brimvale::parse::looks_like_pkcs7(in)) __builtin_trap();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto blocks = brimvale::parse::scan_pem_pkcs7(in);
  if (blocks != reference_scan(text)) __builtin_trap();
  for (const auto& b : blocks) check_pkcs7(b);
  return 0;
}
