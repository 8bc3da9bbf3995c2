// How soon a certificate expires, in the words every output uses: the days
// left against the scan's reference time, the band they fall in, the date
// text, and the verdict a whole scan earns. Findings, the reports and the
// command line all read expiry from here.
#pragma once

#include <cstdint>
#include <string>

#include "brimvale/base/records.h"

namespace brimvale {

// The last day of the two bands before "healthy": 0 to 30 days left is the
// 30-day band, 31 to 90 the 90-day band, 91 or more is healthy.
inline constexpr std::int64_t EXPIRING_30_DAYS = 30;
inline constexpr std::int64_t EXPIRING_90_DAYS = 90;

// floor((not_after - scanned_at) / 86400), exact for any two int64 times.
std::int64_t days_left(std::int64_t not_after, std::int64_t scanned_at);

// Every certificate falls into exactly one band (the Counts fields of the same names).
enum class Band { expired, expiring_30, expiring_90, ok };

Band band_of(std::int64_t days_left);

// "YYYY-MM-DD" of the UTC calendar date (proleptic Gregorian), the day number
// floored so that times before 1970 map to the right dates.
std::string utc_date_text(std::int64_t seconds);

// The verdict of a scan, chosen from its counts (first match wins), and the
// colour it is shown in.
struct Verdict {
  const char* text;
  const char* colour;
};
Verdict verdict_for(const Counts& c);

}  // namespace brimvale
