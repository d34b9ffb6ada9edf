#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmio {

using SysTime = std::chrono::sys_time<std::chrono::microseconds>;

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ", milliseconds truncated.
std::string isoZ(SysTime t);
// Parses PostgreSQL's text form of timestamp, timestamptz ("...+00", "...-03:30")
// and date; a value without offset is taken as UTC.
std::optional<SysTime> parsePgTimestamp(std::string_view text);
// The current time.
SysTime nowUtc();

// strftime text of the current second, formatted again only when the second
// changes. One per thread and format: it is not synchronised.
class SecondStamp {
 public:
  enum class Zone { Utc, Local };
  SecondStamp(const char* format, Zone zone) : format_(format), zone_(zone) {}
  std::string_view now();

 private:
  const char* format_;
  Zone zone_;
  long long formattedAt_ = -1;
  char text_[64] = {};
  std::size_t length_ = 0;
};

}  // namespace velmio
