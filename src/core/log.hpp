#pragma once
// Whole log lines with a local "YYYY/MM/DD HH:MM:SS " prefix.
#include <string_view>

namespace velmio {

// The process log (standard error).
void logLine(std::string_view text);
// The request log (standard output).
void logRequest(std::string_view text);

}  // namespace velmio
