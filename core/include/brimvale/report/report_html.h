// report.html: the scan result rendered as one self-contained page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brimvale/base/records.h"

namespace brimvale {

inline constexpr std::size_t TIMELINE_ROW_LIMIT = 2000;
inline constexpr std::size_t FINDINGS_ROW_LIMIT = 1000;

std::string render_html_report(const ScanResult& r);

// Replaces & < > and the double quote with their character references.
std::string html_escape(std::string_view s);

}  // namespace brimvale
