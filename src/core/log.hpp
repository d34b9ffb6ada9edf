#pragma once
// Whole log lines with a local "YYYY/MM/DD HH:MM:SS " prefix.
#include <functional>
#include <string_view>

namespace velmio {

// The process log (standard error).
void logLine(std::string_view text);
// The request log (standard output). Lines are written whole and in order.
void logRequest(std::string_view text);

// Runs the given function soon, on the calling thread (an event loop's post).
using LogDeferral = std::function<void(void (*)())>;
// From now on, request-log lines of the calling thread are gathered and
// written together by one deferred call, instead of one write per line.
// An event-loop thread passes its loop's post, so the lines of all requests
// finished in one turn of the loop cost one write.
void deferRequestLogWrites(LogDeferral defer);

}  // namespace velmio
