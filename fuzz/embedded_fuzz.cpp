// Certificates embedded in text: the marker search, the scan of Base64 values
// and escaped blocks, and the all-formats step that summarizes what they give.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse/embedded.h"
#include "parse/pem.h"
#include "read/embedded.h"

namespace {

std::string encode(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = in.size() - i < 3 ? in.size() - i : 3;
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> scan(std::string_view text) {
  return brimvale::parse::scan_embedded_certificates({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// What the PEM scan finds in the text, without the blocks that are no DER
// SEQUENCE: what the text must give when stored as a Base64 value.
std::vector<std::vector<std::uint8_t>> sequences_in(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& b :
       brimvale::parse::scan_pem_certificates({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
    if (!b.empty() && b[0] == 0x30) out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The step as a scan runs it: at most one finding, about a broken block.
  brimvale::FileOutcome out;
  brimvale::container::read_embedded({data, size}, "fuzz", out);
  if (out.findings.size() > 1) __builtin_trap();

  // The marker search stops exactly where a marker starts.
  using brimvale::parse::kNoMarker;
  for (auto hit = brimvale::parse::find_embedded_marker(text, 0); hit.pos != kNoMarker;
       hit = brimvale::parse::find_embedded_marker(text, hit.pos + 1)) {
    const std::string_view at = text.substr(hit.pos);
    const bool escaped = at.starts_with(brimvale::parse::kEscapedBeginMarker);
    bool base64 = false;
    for (std::string_view m : brimvale::parse::kBase64BeginMarkers) base64 = base64 || at.starts_with(m);
    if (escaped != hit.escaped || (!escaped && !base64)) __builtin_trap();
  }

  // The input stored as a value, on one line of a kubeconfig and folded in a
  // block scalar, gives exactly the certificate blocks of the input (folded,
  // when the first begin marker's Base64 form lies on the first line).
  const std::string value = encode(text);
  const auto want = sequences_in(text);
  if (scan("    client-certificate-data: " + value + "\n") != want) __builtin_trap();
  const std::size_t first = text.find("-----BEGIN CERTIFICATE-----");
  if (first != std::string_view::npos && first >= 20) return 0;
  std::string block_scalar = "data:\n  tls.crt: |\n";
  for (std::size_t p = 0; p < value.size(); p += 76) block_scalar += "    " + value.substr(p, 76) + "\n";
  if (scan(block_scalar) != want) __builtin_trap();
  return 0;
}
