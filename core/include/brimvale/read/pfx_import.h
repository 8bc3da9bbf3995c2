// The platform's PKCS#12 import: bytes and one password in, the DER of every
// certificate in the container (in a stable order) out, or nullopt when the
// password does not open it or the bytes are no PKCS#12 container.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimvale {

// Key-derivation work one container may cost: iterations of the PKCS#12 KDF
// and of PBKDF2, summed over the MAC, every encrypted bag and every password
// tried on that container. Real containers use a few thousand per derivation
// (a few hundred thousand at most); a crafted one could ask for 2^31 per
// derivation, and once more for every password, and keep a scan worker busy
// for many minutes.
inline constexpr std::int64_t kPfxIterationBudget = 10'000'000;

// What is left of that work for one container. One budget serves every
// attempt on the same container.
struct PfxBudget {
  std::int64_t iterations_left = kPfxIterationBudget;
};

// password: UTF-16 without the terminating zero (the call adds it). An
// attempt that would need more key derivation than the budget has left fails
// like a wrong password; what it derived is taken from the budget. (The
// Windows import derives its keys inside the system and takes nothing.)
std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import(std::span<const std::uint8_t> data,
                                                                 const std::u16string& password, PfxBudget& budget);

// The same, and, when public_keys is given, the subjectPublicKey bits of every
// private key the container holds (decrypted with the same password, its key
// derivation drawn from the same budget; the key itself is never kept). The
// Windows import leaves public_keys empty: the system keeps the keys it
// imports to itself.
std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import(std::span<const std::uint8_t> data,
                                                                 const std::u16string& password, PfxBudget& budget,
                                                                 std::vector<std::vector<std::uint8_t>>* public_keys);

}  // namespace brimvale
