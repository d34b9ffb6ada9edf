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

}  // namespace velmio
