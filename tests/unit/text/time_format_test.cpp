/*
 * Checks conversion between UTC instants and text in both directions, plus the current-time call.
 * Expected instants come from a helper that does calendar arithmetic, so parsing is judged
 * independently of the formatter. isoZ also serves to make parse failures readable.
 */
#include <gtest/gtest.h>

#include "text/time_format.hpp"

namespace velmio {
namespace {

using namespace std::chrono;

// Fields are UTC, and us is added to the whole second, so 45678 means .045678.
SysTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long long us = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

TEST(IsoZ, FormatsAndTruncatesMilliseconds) {
  // Rounding must go down, not toward zero: the 1969 case lies 500 us before the epoch, and
  // truncating toward zero would print 1970-01-01T00:00:00.000Z.
  const std::pair<SysTime, const char*> cases[] = {
      {utc(2026, 3, 5, 7, 8, 9, 45678), "2026-03-05T07:08:09.045Z"},
      {utc(2026, 1, 1, 10, 0, 0, 123900), "2026-01-01T10:00:00.123Z"},  // 123.9 ms -> 123
      {utc(2026, 12, 31, 23, 59, 59, 999999), "2026-12-31T23:59:59.999Z"},
      {utc(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00.000Z"},
      {utc(1969, 12, 31, 23, 59, 59, 999500), "1969-12-31T23:59:59.999Z"},  // before the epoch: still down
      {utc(33, 2, 3, 4, 5, 6), "0033-02-03T04:05:06.000Z"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(isoZ(t), text);
}

TEST(ParsePgTimestamp, TextForms) {
  // An offset is subtracted to reach UTC: 07:08:09+05:30 becomes 01:38:09. BC years count from a
  // year 0, so 44 BC is 1 - 44 = -43.
  const std::pair<const char*, SysTime> cases[] = {
      {"2026-03-05 07:08:09.045678", utc(2026, 3, 5, 7, 8, 9, 45678)},
      {"2026-03-05 07:08:09", utc(2026, 3, 5, 7, 8, 9)},
      {"2026-03-05 07:08:09.5", utc(2026, 3, 5, 7, 8, 9, 500000)},
      {"2026-03-05 07:08:09.045678+00", utc(2026, 3, 5, 7, 8, 9, 45678)},
      {"2026-03-05 07:08:09-03", utc(2026, 3, 5, 10, 8, 9)},
      {"2026-03-05 07:08:09+05:30", utc(2026, 3, 5, 1, 38, 9)},
      {"1890-01-01 00:00:00-03:06:28", utc(1890, 1, 1, 3, 6, 28)},
      {"2026-03-05 23:30:00-03", utc(2026, 3, 6, 2, 30, 0)},  // crosses midnight
      {"2026-03-05T07:08:09Z", utc(2026, 3, 5, 7, 8, 9)},
      {"2026-03-05", utc(2026, 3, 5, 0, 0, 0)},
      {"2024-02-29", utc(2024, 2, 29, 0, 0, 0)},
      {"0044-03-15 BC", utc(-43, 3, 15, 0, 0, 0)},
  };
  for (const auto& [text, t] : cases) {
    auto parsed = parsePgTimestamp(text);
    // ASSERT ends the test here, so an empty result is never dereferenced below.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, t) << text << " -> " << isoZ(*parsed);
  }
  EXPECT_EQ(isoZ(*parsePgTimestamp("2026-03-05 07:08:09.045678")), "2026-03-05T07:08:09.045Z");
}

TEST(ParsePgTimestamp, RejectsOtherText) {
  // 2023-02-29 has valid-looking fields but is no leap day, unlike 2024-02-29 above.
  for (const char* text : {"", "infinity", "-infinity", "2026-13-01", "2023-02-29", "2026-03-05 7:08:09",
                           "2026-03-05 07:08", "2026-03-05 07:08:09.", "2026-03-05 07:08:09+x", "garbage",
                           "2026-03-05 07:08:09 AD"})
    EXPECT_FALSE(parsePgTimestamp(text)) << text;
}

TEST(NowUtc, IsCurrent) {
  // The clocks are read separately, so only closeness can be asserted.
  auto diff = nowUtc() - time_point_cast<microseconds>(system_clock::now());
  EXPECT_LT(abs(diff), seconds{5});
}

}  // namespace
}  // namespace velmio
