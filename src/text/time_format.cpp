/*
 * Converts between microsecond UTC time points and text, and caches a formatted clock second.
 * parsePgTimestamp walks its input once with a Cursor, reading date, optional time, fraction,
 * offset and era in that order, and gives nullopt as soon as a part does not fit. isoZ goes the
 * other way, splitting a time point into day and time of day.
 */
#include "text/time_format.hpp"

#include <cstdint>
#include <ctime>

namespace velmio {

namespace {

// Digits come out lowest first, so they are buffered and written in reverse. The sign is not
// counted in width: -5 at width 4 gives "-0005".
void appendPadded(std::string& out, long long value, int width) {
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int k = n; k < width; ++k) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// A cursor over PostgreSQL's text form.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i >= s.size(); }
  bool take(char c) {
    if (done() || s[i] != c) return false;
    ++i;
    return true;
  }
  // Exactly n digits (or at least n with atLeast), into value.
  bool digits(std::size_t n, long long& value, bool atLeast = false) {
    std::size_t start = i;
    value = 0;
    while (!done() && s[i] >= '0' && s[i] <= '9' && (atLeast || i - start < n)) {
      // Further digits are still consumed but no longer added, which keeps value below 1000000000
      // however long the run is.
      if (value < 100000000) value = value * 10 + (s[i] - '0');
      ++i;
    }
    return atLeast ? i - start >= n : i - start == n;
  }
};

}  // namespace

std::string isoZ(SysTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, so times before 1970 still get a non-negative time of day: one
  // microsecond before the epoch prints as 1969-12-31T23:59:59.999Z.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{ms - day};
  std::string out;
  out.reserve(24);
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  out.push_back('-');
  appendPadded(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  appendPadded(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  appendPadded(out, tod.hours().count(), 2);
  out.push_back(':');
  appendPadded(out, tod.minutes().count(), 2);
  out.push_back(':');
  appendPadded(out, tod.seconds().count(), 2);
  out.push_back('.');
  appendPadded(out, tod.subseconds().count(), 3);
  out.push_back('Z');
  return out;
}

std::optional<SysTime> parsePgTimestamp(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  long long y = 0, mo = 0, d = 0;
  if (!c.digits(4, y, true) || !c.take('-') || !c.digits(2, mo) || !c.take('-') || !c.digits(2, d))
    return std::nullopt;

  long long h = 0, mi = 0, sec = 0, micros = 0, offsetSeconds = 0;
  // A space can introduce a time or the " BC" suffix; the digit after it tells them apart.
  const bool timeFollows = c.i + 1 < c.s.size() && (c.s[c.i] == ' ' || c.s[c.i] == 'T') &&
                           c.s[c.i + 1] >= '0' && c.s[c.i + 1] <= '9';
  if (timeFollows) {
    ++c.i;
    if (!c.digits(2, h) || !c.take(':') || !c.digits(2, mi) || !c.take(':') || !c.digits(2, sec))
      return std::nullopt;
    if (c.take('.')) {
      std::size_t start = c.i;
      long long scale = 100000;
      while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        // ".5" adds 5 * 100000 = 500000. After six digits scale is 0, so the rest add nothing.
        micros += (c.s[c.i] - '0') * scale;  // digits past microseconds are dropped
        scale /= 10;
        ++c.i;
      }
      if (c.i == start) return std::nullopt;
    }
    if (!c.take('Z') && !c.done() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
      const bool negative = c.s[c.i++] == '-';
      long long oh = 0, om = 0, os = 0;
      if (!c.digits(2, oh)) return std::nullopt;
      if (c.take(':') && !c.digits(2, om)) return std::nullopt;
      if (c.take(':') && !c.digits(2, os)) return std::nullopt;
      // "-03:30" gives -12600. The offset is subtracted at the end, so 10:00 at -03:30 becomes
      // 13:30 UTC.
      offsetSeconds = (oh * 3600 + om * 60 + os) * (negative ? -1 : 1);
    }
  }
  if (c.take(' ')) {
    if (c.s.substr(c.i) != "BC") return std::nullopt;
    c.i = c.s.size();
    y = 1 - y;  // 1 BC is year 0
  }
  if (!c.done()) return std::nullopt;

  const year_month_day ymd{year{static_cast<int>(y)}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 30 February. Second 60 is let through and carries over in the sum
  // below, so 23:59:60 becomes midnight of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + microseconds{micros};
  return SysTime{local - seconds{offsetSeconds}};
}

SysTime nowUtc() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// The view points into text_, which a later call may overwrite, so a caller that keeps the text
// must copy it.
std::string_view SecondStamp::now() {
  std::time_t t = std::time(nullptr);
  if (t != formattedAt_) {
    std::tm tm{};
    if (zone_ == Zone::Utc) gmtime_r(&t, &tm);
    else localtime_r(&t, &tm);
    // strftime returns 0 when the text does not fit the buffer, and the view is then empty.
    length_ = std::strftime(text_, sizeof text_, format_, &tm);
    formattedAt_ = t;
  }
  return {text_, length_};
}

}  // namespace velmio
