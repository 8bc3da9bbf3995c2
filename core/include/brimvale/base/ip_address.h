// IPv6 addresses as sixteen octets, so that two spellings of one address
// ("::1", "0:0::1", "::0.0.0.1") compare equal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brimvale {

using Ipv6Address = std::array<std::uint8_t, 16>;

// The address written in the text form of RFC 4291 section 2.2 (eight groups
// of one to four hex digits, one "::" for a run of zero groups, an IPv4 tail
// in dotted decimal), or nullopt. No brackets, no zone ("%eth0"), no prefix.
std::optional<Ipv6Address> parse_ipv6_address(std::string_view text);

}  // namespace brimvale
