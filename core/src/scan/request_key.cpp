/*
 * Derives a lowercase hex SHA-256 key for a ScanRequest from a canonical text. The text holds the
 * paths made absolute and lexically normal, the hostnames and the exclude globs, each list sorted
 * and deduplicated, and then one line for each flag that is set. Requests that differ only in the
 * order or repetition of list items get the same key.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "brimvale/base/sha256.h"
#include "brimvale/base/text.h"
#include "brimvale/scan/scan.h"

namespace brimvale {

std::string scan_request_key(const ScanRequest& request) {
  // One line per part, lists sorted: the order things were given in does not
  // change what is scanned.
  std::vector<std::string> paths;
  for (const std::filesystem::path& p : request.paths) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    // If absolute() fails, the path is used as given, so it then keys by its relative text.
    paths.push_back(path_display_text((ec ? p : absolute).lexically_normal()));
  }
  std::vector<std::string> hosts = request.hostnames;
  std::vector<std::string> excludes;
  for (const PathGlob& g : request.exclude) excludes.push_back(g.text());
  // The leading line is part of the digest, so changing it changes every key.
  std::string text = "brimvale scan request 1\n";
  const auto list = [&](const char* name, std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (const std::string& item : items) text.append(name).append(" ").append(item).append("\n");
  };
  list("path", std::move(paths));
  list("hostname", std::move(hosts));
  list("exclude", std::move(excludes));
  text += request.stores ? "stores\n" : "";
  text += request.probe ? "probe\n" : "";
  text += request.follow_links ? "follow-links\n" : "";
  text += request.all_formats ? "all-formats\n" : "";
  const auto digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two hex digits, high nibble first; for example, 0x3f becomes "3f", and 32
  // bytes give 64 characters.
  for (std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace brimvale
