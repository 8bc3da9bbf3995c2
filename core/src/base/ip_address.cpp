/*
 * Parses IPv6 text into 16 bytes. The text is split at an optional "::" into groups of one to four
 * hex digits, and the last group may be a dotted IPv4 tail that counts as two groups. Head groups
 * fill the front of a zeroed address and tail groups fill its back.
 */
#include "brimvale/base/ip_address.h"

#include <cstddef>
#include <vector>

namespace brimvale {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal, four parts of 0 to 255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4_tail(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t part = 0; part < 4; ++part) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      // Parsing stops at a fourth digit, so value never exceeds 999 and "0255" fails.
      if (++digits > 3) return std::nullopt;
    }
    // A leading zero is allowed only for "0" itself, so "01" fails.
    if (digits == 0 || value > 255 || (digits > 1 && s[0] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    s.remove_prefix(digits);
    if (part < 3) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  // Any text after the fourth part, such as a fifth part, fails.
  if (!s.empty()) return std::nullopt;
  return out;
}

// The groups of one side of "::" (or of the whole address): 16-bit values,
// the last one or two possibly from an IPv4 tail when ipv4_allowed.
bool parse_groups(std::string_view s, bool ipv4_allowed, std::vector<std::uint16_t>& groups) {
  // An empty side of "::" contributes no groups, so "1::", "::1" and "::" all parse.
  if (s.empty()) return true;
  for (;;) {
    const std::size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    // Only the last group may be IPv4, and only where ipv4_allowed; the left side of "::" never
    // allows it.
    if (colon == std::string_view::npos && ipv4_allowed && group.find('.') != std::string_view::npos) {
      const auto v4 = parse_ipv4_tail(group);
      if (!v4) return false;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    // An empty group fails, as in the ":2" left by "1:::2" or a trailing colon. A zone suffix such
    // as %eth0 fails at the hex check.
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      const int h = hex_value(c);
      if (h < 0) return false;
      value = value << 4 | static_cast<unsigned>(h);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    s.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<Ipv6Address> parse_ipv6_address(std::string_view text) {
  // 45 characters is the longest accepted form: six four-digit groups (24), six colons and a
  // 15-character IPv4 tail.
  if (text.size() < 2 || text.size() > 45) return std::nullopt;
  std::vector<std::uint16_t> head, tail;
  const std::size_t gap = text.find("::");
  bool ok;
  if (gap == std::string_view::npos) {
    ok = parse_groups(text, true, head) && head.size() == 8;
  } else {
    const std::string_view left = text.substr(0, gap), right = text.substr(gap + 2);
    // "::" stands for at least one zero group, so at most seven groups may be written. A second
    // "::" fails.
    ok = right.find("::") == std::string_view::npos && parse_groups(left, false, head) &&
         parse_groups(right, true, tail) && head.size() + tail.size() <= 7;
  }
  if (!ok) return std::nullopt;
  Ipv6Address out{};
  for (std::size_t i = 0; i < head.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
  }
  // Tail groups take the last slots, and the zeros in between come from out{}. For example,
  // "fe80::1" puts fe80 in group 0 and 1 in group 7.
  const std::size_t start = 8 - tail.size();
  for (std::size_t i = 0; i < tail.size(); ++i) {
    out[2 * (start + i)] = static_cast<std::uint8_t>(tail[i] >> 8);
    out[2 * (start + i) + 1] = static_cast<std::uint8_t>(tail[i]);
  }
  return out;
}

}  // namespace brimvale
