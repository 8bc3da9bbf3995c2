#include "parse/pem.h"

#include <string>

#include "parse/base64.h"
#include "parse/marker_search.h"

namespace brimvale::parse {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

bool is_pem_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Drops the whitespace of a block's body and keeps it when it decodes.
void add_block(std::string_view raw, std::string& body, std::vector<std::vector<std::uint8_t>>& blocks) {
  body.resize(raw.size());
  std::size_t n = 0;
  for (char c : raw) {
    body[n] = c;
    n += is_pem_space(c) ? 0 : 1;  // no branch on the byte, no capacity check per byte
  }
  body.resize(n);
  if (auto decoded = decode_base64_strict(body)) blocks.push_back(std::move(*decoded));
}

}  // namespace

bool has_pem_certificate_marker(std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  return find_marker(text, 0, kPemBegin) != std::string_view::npos;
}

std::vector<std::vector<std::uint8_t>> scan_pem_certificates(std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::vector<std::vector<std::uint8_t>> blocks;
  std::string body;  // reused for every block
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = find_marker(text, pos, kPemBegin);
    if (begin == std::string_view::npos) break;
    const std::size_t body_start = begin + kPemBegin.size();
    const std::size_t end = find_marker(text, body_start, kPemEnd);
    if (end == std::string_view::npos) break;

    add_block(text.substr(body_start, end - body_start), body, blocks);
    pos = end + kPemEnd.size();
  }
  return blocks;
}

std::vector<std::vector<std::uint8_t>> scan_pem_pkcs7(std::span<const std::uint8_t> content) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kEnd = "-----END ";
  static constexpr std::string_view kDashes = "-----";
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::vector<std::vector<std::uint8_t>> blocks;
  std::string body;
  std::string end_marker;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = find_marker(text, pos, kBegin);
    if (begin == std::string_view::npos) break;
    const std::string_view after = text.substr(begin + kBegin.size());
    std::string_view label;
    for (std::string_view l : kPemPkcs7Labels) {
      if (after.size() >= l.size() + kDashes.size() && after.substr(0, l.size()) == l &&
          after.substr(l.size(), kDashes.size()) == kDashes) {
        label = l;
        break;
      }
    }
    if (label.empty()) {
      pos = begin + 1;
      continue;
    }
    const std::size_t body_start = begin + kBegin.size() + label.size() + kDashes.size();
    end_marker.assign(kEnd).append(label).append(kDashes);
    const std::size_t end = find_marker(text, body_start, end_marker);
    if (end == std::string_view::npos) break;
    add_block(text.substr(body_start, end - body_start), body, blocks);
    pos = end + end_marker.size();
  }
  return blocks;
}

}  // namespace brimvale::parse
