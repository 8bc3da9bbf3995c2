/*
 * Tests day counting, expiry bands, date text and the summary verdict at their boundaries and at
 * the int64 extremes.
 */
#include "brimvale/judge/expiry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace brimvale {
namespace {

constexpr std::int64_t kNow = 1750000000;  // 2025-06-15 15:06:40 UTC
constexpr std::int64_t kDay = 86400;

TEST(DaysLeft, FloorsTowardsMinusInfinityWithoutOverflow) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Division floors: kNow - kDay - 1 is 86401 seconds back, or -1.00001 days, which floors to -2.
  // At the extremes, kMin - kMax is -(2^64 - 1) seconds, which is 213503982334601 days plus a
  // remainder of 25215 seconds, negated, so it floors one day further.
  const struct {
    std::int64_t not_after, scanned_at, days;
  } cases[] = {
      {kNow, kNow, 0},
      {kNow - 1, kNow, -1},
      {kNow + kDay - 1, kNow, 0},
      {kNow + kDay, kNow, 1},
      {kNow - kDay, kNow, -1},
      {kNow - kDay - 1, kNow, -2},
      {-1, 0, -1},  // before 1970
      {kMin, kMax, -213503982334602},
      {kMax, kMin, 213503982334601},
  };
  for (const auto& c : cases) EXPECT_EQ(days_left(c.not_after, c.scanned_at), c.days) << c.not_after;
}

TEST(BandOf, EveryDayCountInExactlyOneBand) {
  // The boundary days 0, 30 and 90 fall in the nearer band, and -1 is the last expired value.
  const struct {
    std::int64_t days;
    Band band;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), Band::expired},
      {-1, Band::expired},
      {0, Band::expiring_30},
      {30, Band::expiring_30},
      {31, Band::expiring_90},
      {90, Band::expiring_90},
      {91, Band::ok},
      {std::numeric_limits<std::int64_t>::max(), Band::ok},
  };
  for (const auto& c : cases) EXPECT_EQ(band_of(c.days), c.band) << c.days;
}

TEST(UtcDateText, ProlepticGregorianFromFlooredDays) {
  // 951782400 is 11016 days: 10957 days up to 2000-01-01, plus 59 for January and February, which
  // lands on the leap day. Negative seconds floor to the day before, so -1 and -86400 both give
  // 1969-12-31.
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {-1, "1969-12-31"},
      {-86400, "1969-12-31"},
      {-86401, "1969-12-30"},
      {951782400, "2000-02-29"},
      {1741305600, "2025-03-07"},
      {4107542400, "2100-03-01"},  // 2100 is not a leap year
      {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"},
      {-62135596800, "0001-01-01"},
      {-62167219200, "0000-01-01"},
  };
  // One second before year 0 gives year -1; the %04 width counts the minus sign, hence "-001".
  for (const auto& c : cases) EXPECT_EQ(utc_date_text(c.seconds), c.text) << c.seconds;
  // Far outside any certificate's range: must not crash or overflow.
  EXPECT_EQ(utc_date_text(-62167219201), "-001-12-31");
  // At the int64 extremes the test only asks for some text.
  EXPECT_FALSE(utc_date_text(std::numeric_limits<std::int64_t>::min()).empty());
  EXPECT_FALSE(utc_date_text(std::numeric_limits<std::int64_t>::max()).empty());
}

TEST(Verdict, FirstMatchingRowWins) {
  // Rows are tried from the top: expired certificates or high findings outrank any expiring
  // counts, and medium or info findings never change the verdict.
  const struct {
    Counts counts;
    std::string_view text;
    std::string_view colour;
  } cases[] = {
      {Counts{}, "All certificates healthy", "#2E7D4F"},
      {Counts{.expired = 1}, "Action needed \u2014 expired certificates or high findings", "#B3401F"},
      {Counts{.findings_high = 1}, "Action needed \u2014 expired certificates or high findings", "#B3401F"},
      {Counts{.expired = 1, .expiring_30 = 1, .expiring_90 = 1},
       "Action needed \u2014 expired certificates or high findings", "#B3401F"},
      {Counts{.expiring_30 = 1, .expiring_90 = 5}, "Renewals due within 30 days", "#B3401F"},
      {Counts{.expiring_90 = 1, .findings_medium = 3}, "Renewals coming up within 90 days", "#9A6B34"},
      {Counts{.ok = 3, .findings_medium = 1, .findings_info = 1}, "All certificates healthy", "#2E7D4F"},
  };
  for (const auto& c : cases) {
    const Verdict v = verdict_for(c.counts);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.colour, c.colour);
  }
}

}  // namespace
}  // namespace brimvale
