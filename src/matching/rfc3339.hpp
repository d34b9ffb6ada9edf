#pragma once
// RFC 3339 time texts other than the millisecond isoZ form.
#include <string>

#include "text/time_format.hpp"

namespace velmio::matching {

// UTC, "Z", with only the fractional-second digits needed (none for a whole
// second): 2026-03-05T07:08:09Z, 2026-03-05T07:08:09.04Z, ...123456Z.
std::string rfc3339Utc(SysTime t);
// Local time of the process, whole seconds, with the zone offset ("Z" when
// the offset is zero): 2026-03-05T04:08:09-03:00.
std::string rfc3339LocalSeconds(SysTime t);

}  // namespace velmio::matching
