// UTF-16 ⇄ UTF-8 for the Windows halves of the engine. Windows hands out
// names as UTF-16 that need not be well formed: an unpaired surrogate becomes
// U+FFFD on the way to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace brimvale {

std::string wide_to_utf8(std::wstring_view text);

// Invalid UTF-8 becomes U+FFFD (one per maximal invalid subsequence).
std::wstring utf8_to_wide(std::string_view text);

// True when text holds no unpaired surrogate.
bool is_valid_utf16(std::wstring_view text);

}  // namespace brimvale
