// Container reading over bytes already in memory: the PEM scan, the strict
// Base64 decoder, the DER fallback into the certificate summary, and the
// recognition and reading of keystores and PKCS#7 bundles.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/base64.h"
#include "parse/pem.h"
#include "read/container_internal.h"

namespace {

// Canonical Base64 has one encoding per byte string, so whatever the strict
// decoder accepts must encode back to exactly its input.
std::string encode(const std::vector<std::uint8_t>& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = in.size() - i < 3 ? in.size() - i : 3;
    std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(in[i + 1]) << 8;
    if (n > 2) v |= in[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// The PEM scan written the obvious way, to hold the fast one against.
std::vector<std::vector<std::uint8_t>> reference_scan(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::vector<std::uint8_t>> blocks;
  for (std::size_t pos = 0;;) {
    const std::size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) break;
    const std::size_t start = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, start);
    if (end == std::string_view::npos) break;
    std::string body;
    for (char c : text.substr(start, end - start)) {
      if (std::string_view(" \t\n\f\r").find(c) == std::string_view::npos) body += c;
    }
    if (auto decoded = brimvale::parse::decode_base64_strict(body)) blocks.push_back(std::move(*decoded));
    pos = end + kEnd.size();
  }
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brimvale::container::ExtensionGroup;
  const std::span<const std::uint8_t> bytes(data, size);

  for (ExtensionGroup group : {ExtensionGroup::text_der, ExtensionGroup::other}) {
    brimvale::FileOutcome out;
    brimvale::container::read_text_or_der(bytes, group, "fuzz.pem", out, brimvale::container::may_hold_pem(bytes));
    // At most one finding, only under a certificate extension, and never
    // together with a certificate.
    if (out.findings.size() > 1) __builtin_trap();
    if (!out.findings.empty() && (group != ExtensionGroup::text_der || !out.certs.empty())) __builtin_trap();
  }

  // What the all-formats step makes of the bytes: whatever the kind, a
  // keystore or bundle yields certificates and at most one finding of each
  // kind; one that cannot be read yields no certificate.
  using brimvale::container::ContentKind;
  const auto one_of_each_kind = [](const brimvale::FileOutcome& out) {
    for (std::size_t i = 0; i < out.findings.size(); ++i) {
      for (std::size_t j = i + 1; j < out.findings.size(); ++j) {
        if (out.findings[i].kind == out.findings[j].kind) return false;
      }
    }
    return true;
  };
  const ContentKind kind = brimvale::container::content_kind(bytes);
  if (kind != ContentKind::none &&
      brimvale::container::content_kind_by_start(bytes.first(std::min<std::size_t>(bytes.size(), 64))) != kind &&
      kind != ContentKind::pkcs7_pem) {
    __builtin_trap();  // recognised by its start, the first bytes tell the same
  }
  brimvale::FileOutcome out;
  if (kind == ContentKind::keystore || kind == ContentKind::none) {
    brimvale::container::read_keystore(bytes, "fuzz", out);
    if (out.findings.size() > 1) __builtin_trap();
    const bool unsupported =
        !out.findings.empty() && out.findings[0].kind == brimvale::FindingKind::unsupported_container;
    if (unsupported && !out.certs.empty()) __builtin_trap();
    if (kind == ContentKind::none && !unsupported) __builtin_trap();
  } else if (kind == ContentKind::pkcs7_der || kind == ContentKind::pkcs7_pem) {
    brimvale::container::read_pkcs7(bytes, kind == ContentKind::pkcs7_pem, "fuzz", out);
    if (!one_of_each_kind(out)) __builtin_trap();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (brimvale::parse::scan_pem_certificates(bytes) != reference_scan(text)) __builtin_trap();
  if (auto decoded = brimvale::parse::decode_base64_strict(text)) {
    if (encode(*decoded) != text) __builtin_trap();
  }
  return 0;
}
