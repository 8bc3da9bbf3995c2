// Who may read a file holding a private key, beyond its owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brimvale {

// Set when users other than the file's owner and group may read it, saying
// how: "every user (mode 0644)" from the POSIX permission bits; on Windows,
// "Everyone", "Users" or "Authenticated Users" when an allow entry of the
// file's access list grants one of them read access (or the file has no
// access list at all). Nothing when that cannot be told. mode: the permission
// bits of the file as it was read, where known (then no further look is taken
// on POSIX).
std::optional<std::string> readable_by_others(const std::filesystem::path::string_type& native,
                                              std::optional<std::uint32_t> mode);

}  // namespace brimvale
