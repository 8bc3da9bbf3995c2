#include "brimvale/judge/expiry.h"

#include <cinttypes>
#include <cstdio>

namespace brimvale {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

std::int64_t days_left(std::int64_t not_after, std::int64_t scanned_at) {
  // The difference of two int64 values needs 65 bits; the quotient (at most
  // about 2^48 in size) fits in int64 again, so negating it is safe too.
  const __int128 diff = static_cast<__int128>(not_after) - scanned_at;
  __int128 q = diff / kSecondsPerDay;
  if (diff % kSecondsPerDay < 0) --q;
  return static_cast<std::int64_t>(q);
}

Band band_of(std::int64_t days) {
  if (days < 0) return Band::expired;
  if (days <= EXPIRING_30_DAYS) return Band::expiring_30;
  if (days <= EXPIRING_90_DAYS) return Band::expiring_90;
  return Band::ok;
}

std::string utc_date_text(std::int64_t seconds) {
  // Day number, floored, then the civil-from-days conversion on the
  // proleptic Gregorian calendar (400-year eras of 146097 days).
  std::int64_t z = seconds / kSecondsPerDay;
  if (seconds % kSecondsPerDay < 0) --z;
  z += 719468;  // days from 0000-03-01 to 1970-01-01
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11], March first
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, year, month, day);
  return std::string(buf, static_cast<std::size_t>(n));
}

Verdict verdict_for(const Counts& c) {
  if (c.expired > 0 || c.findings_high > 0) {
    return {"Action needed \u2014 expired certificates or high findings", "#B3401F"};
  }
  if (c.expiring_30 > 0) return {"Renewals due within 30 days", "#B3401F"};
  if (c.expiring_90 > 0) return {"Renewals coming up within 90 days", "#9A6B34"};
  return {"All certificates healthy", "#2E7D4F"};
}

}  // namespace brimvale
