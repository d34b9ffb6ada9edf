#pragma once
// Whole log lines with a local "YYYY/MM/DD HH:MM:SS " prefix.
#include <functional>
#include <string>
#include <string_view>

namespace velmio {

// The text as it may appear in a log line: control characters (C0, DEL and
// C1, U+0085 included), the line and paragraph separators U+2028 and U+2029,
// the marks that reorder how a line reads (U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and bytes that are not UTF-8 are written as escapes ("\n",
// "\t", "\x1b", "\u2028", "\xff"); a backslash is doubled, and each
// character of alsoEscape gets a backslash before it. Whatever a client
// sends, the text stays on one line and cannot pass for another line.
std::string escapeLogText(std::string_view text, std::string_view alsoEscape = {});
// The same, appended to out.
void appendLogText(std::string& out, std::string_view text, std::string_view alsoEscape = {});

// The process log (standard error). The text is escaped (escapeLogText), so
// a line is always one line.
void logLine(std::string_view text);
// The request log (standard output). Lines are written whole and in order.
// The text is written as given: its caller escapes each field it takes from
// the request (see formatRequestLine).
void logRequest(std::string_view text);

// Runs the given function soon, on the calling thread (an event loop's post).
using LogDeferral = std::function<void(void (*)())>;
// From now on, request-log lines of the calling thread are gathered and
// written together by one deferred call, instead of one write per line.
// An event-loop thread passes its loop's post, so the lines of all requests
// finished in one turn of the loop cost one write.
void deferRequestLogWrites(LogDeferral defer);

}  // namespace velmio
