/*
 * Writes a time as RFC 3339 text, either in UTC with trimmed fractional digits or in the process's
 * zone with whole seconds. Both functions split the time first, break the seconds into calendar
 * fields and share one date layout, so only the suffix differs.
 */
#include "matching/rfc3339.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <cstdlib>

namespace velmio::matching {
namespace {

std::string dateTime(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Whole seconds (floored) and the microseconds past them.
std::pair<std::time_t, long> split(SysTime t) {
  // Flooring keeps the remainder non-negative before 1970 as well: -0.25 s becomes second -1 and
  // 750000 microseconds.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  long micros = static_cast<long>((t - secs).count());
  return {static_cast<std::time_t>(secs.time_since_epoch().count()), micros};
}

}  // namespace

std::string rfc3339Utc(SysTime t) {
  auto [secs, micros] = split(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string out = dateTime(tm);
  if (micros != 0) {
    // The zero padding must come before the trimming: 40000 becomes "040000" and then "04", not
    // "4".
    std::string frac = fmt::format("{:06}", micros);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string rfc3339LocalSeconds(SysTime t) {
  auto [secs, micros] = split(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out = dateTime(tm);
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + 'Z';
  char sign = offset < 0 ? '-' : '+';
  // The sign is already taken, so the division works on a positive value: -12600 gives "-03:30".
  offset = std::labs(offset);
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
}

}  // namespace velmio::matching
