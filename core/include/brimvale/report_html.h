#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brimvale/records.h"

namespace brimvale {

inline constexpr std::size_t TIMELINE_ROW_LIMIT = 2000;
inline constexpr std::size_t FINDINGS_ROW_LIMIT = 1000;

std::string render_html_report(const ScanResult& r);
std::string utc_date_text(std::int64_t seconds);  // "YYYY-MM-DD", proleptic Gregorian UTC
std::string html_escape(std::string_view s);

// Verdict text and colour chosen from the counts (first match wins).
struct Verdict {
  const char* text;
  const char* colour;
};
Verdict verdict_for(const Counts& c);

}  // namespace brimvale
