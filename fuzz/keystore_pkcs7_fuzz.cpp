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

// Requires that part's byte range lies within whole's, compared by pointer and size; the size test
// comes first so that whole.size() - part.size() cannot wrap. For a 10-byte whole, a 4-byte part
// at offset 6 passes (6 <= 6) and one at offset 7 fails.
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
      // A label that is absent yields npos, the largest size_t, so it never wins; the earliest
      // begin marker wins, and on a tie the label listed first stays.
      if (at < begin) {
        begin = at;
        label = l;
      }
    }
    if (begin == std::string_view::npos) break;
    // 16 is the length of "-----BEGIN " (11) plus the closing "-----" (5), so start falls just
    // past the marker.
    const std::size_t start = begin + 16 + label.size();
    const std::string end_marker = "-----END " + std::string(label) + "-----";
    const std::size_t end = text.find(end_marker, start);
    // A begin marker with no matching end stops the scan, so no later block is returned.
    if (end == std::string_view::npos) break;
    std::string body;
    for (char c : text.substr(start, end - start)) {
      if (std::string_view(" \t\n\f\r").find(c) == std::string_view::npos) body += c;
    }
    // A body that fails strict decoding is dropped, and the scan still goes on past its end
    // marker.
    if (auto decoded = brimvale::parse::decode_base64_strict(body)) blocks.push_back(std::move(*decoded));
    pos = end + end_marker.size();
  }
  return blocks;
}

void check_keystore(Bytes in) {
  using Kind = brimvale::parse::KeystoreError::Kind;
  const auto certs = brimvale::parse::read_keystore_certificates(in);
  if (!certs.ok()) {
    // The reader reports unknown_magic exactly when keystore_format does not recognise the bytes,
    // so the reader and the sniffing agree on what a keystore is.
    if ((certs.error().kind == Kind::unknown_magic) != !brimvale::parse::keystore_format(in)) __builtin_trap();
    return;
  }
  const std::uint8_t* last_end = in.data();
  for (Bytes c : *certs) {
    // Each certificate is a view into the input, and the views come in order without overlapping.
    if (!inside(c, in) || c.data() < last_end) __builtin_trap();
    last_end = c.data() + c.size();
  }
  // One byte less: bytes after the digest were ignored, so the same
  // certificates are read; or the cut went into the digest, and the keystore
  // is truncated.
  const auto cut = brimvale::parse::read_keystore_certificates(in.first(in.size() - 1));
  if (cut.ok()) {
    if (cut->size() != certs->size()) __builtin_trap();
    for (std::size_t i = 0; i < cut->size(); ++i) {
      if ((*cut)[i].data() != (*certs)[i].data() || (*cut)[i].size() != (*certs)[i].size()) __builtin_trap();
    }
  } else if (cut.error().kind != Kind::digest_missing && cut.error().kind != Kind::too_few_bytes) {
    __builtin_trap();
  }
}

void check_sealed(Bytes in) {
  const auto r = brimvale::parse::skip_sealed_object(in);
  if (r.status != brimvale::parse::SealedSkip::ok) return;
  // The length check must come before in.first(r.length - 1), since a zero length would wrap
  // there.
  if (r.length == 0 || r.length > in.size()) __builtin_trap();
  // With one byte less, the object must read as truncated, so a reported length of 40 means the
  // 39-byte prefix is rejected.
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
  // No bytes may be taken for both a PFX and a PKCS#7 bundle.
  if (brimvale::parse::looks_like_pfx(in) && brimvale::parse::looks_like_pkcs7(in)) __builtin_trap();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto blocks = brimvale::parse::scan_pem_pkcs7(in);
  if (blocks != reference_scan(text)) __builtin_trap();
  // Each decoded PEM block goes through the same PKCS#7 checks as the raw input.
  for (const auto& b : blocks) check_pkcs7(b);
  return 0;
}
