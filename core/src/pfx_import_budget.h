// The OpenSSL PKCS#12 import with its limit on key-derivation work made
// explicit (internal; the tests use small limits).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimvale::pfx_detail {

// Key derivation iterations allowed for one password attempt, summed over the
// MAC and every encrypted bag. Real containers use a few thousand per
// derivation (a few hundred thousand at most); a crafted one could ask for
// 2^31 and keep a scan worker busy for many minutes.
inline constexpr std::int64_t kIterationBudget = 10'000'000;

std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import_with_budget(std::span<const std::uint8_t> data,
                                                                             const std::u16string& password,
                                                                             std::int64_t iteration_budget);

}  // namespace brimvale::pfx_detail
