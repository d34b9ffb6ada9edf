#pragma once
// The one-line-per-request log.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "routing/http_types.hpp"

namespace velmio {

// "1.234567ms", "52.3µs", "2.5s", "1m2.5s": elapsed time with its unit.
std::string formatDuration(std::chrono::nanoseconds d);
// The request target with the value of every `token` and `sid` query
// parameter replaced by REDACTED (handshakes carry access tokens in the URL,
// and realtime polling requests the session id that stands for a signed-in
// session). Names count as the query reader decodes them.
std::string redactTarget(std::string_view target);
// "GET http://host/path HTTP/1.1" from 1.2.3.4:5 - 200 27B in 1.2ms, with
// each field from the request escaped (escapeLogText, quotes included). A
// request forwarded by a trusted proxy shows its client's address (no port)
// in place of the proxy's.
std::string formatRequestLine(const Request& req, int status, std::size_t bytes,
                              std::chrono::nanoseconds elapsed, bool color);
// Writes the line for a finished request to standard output.
void logRequestDone(const Request& req, int status, std::size_t bytes,
                    std::chrono::steady_clock::time_point start);

}  // namespace velmio
