#pragma once
// The bytes of an HTTP/1.x reply: status line, the handler's headers in their
// order, then Date, the connection token and Content-Length, then the body.
#include <string>
#include <string_view>

#include "routing/http_types.hpp"

namespace velmio {

// Appends the whole reply to out. version is 10 or 11. The server owns the
// framing headers: Date, Connection, Content-Length and Transfer-Encoding set
// by a handler are left out. 1xx, 204 and 304 replies carry neither
// Content-Length nor a body.
void appendReplyText(std::string& out, const Reply& reply, unsigned version, bool keepAlive,
                     std::string_view date);

// The Date header value for now ("Tue, 15 Dec 2026 05:04:06 GMT"), formatted
// at most once per second per thread.
std::string_view httpDateNow();

}  // namespace velmio
