#pragma once
// How long the HTTP server waits for a client, and how much request-body
// memory it lets in at once.
#include <chrono>
#include <cstddef>

namespace velmio {

struct HttpLimits {
  // A new connection must deliver a complete request head within this time.
  std::chrono::milliseconds headerTimeout{60000};
  // After a reply on a kept-alive connection, the next request head must be
  // complete within this time.
  std::chrono::milliseconds idleTimeout{75000};
  // A request body that receives no bytes for this long closes the connection.
  std::chrono::milliseconds bodyTimeout{60000};
  // Bytes of request bodies held at once by the whole process; a request whose
  // body does not fit waits for room before its body is read.
  std::size_t bodyBudget = std::size_t(256) << 20;
};

// The defaults above, overridden by HEADER_TIMEOUT_SECONDS, IDLE_TIMEOUT_SECONDS
// (both also set the body timeout: the header one) and BODY_BUDGET_MB when
// they hold a positive whole number.
HttpLimits httpLimitsFromEnvironment();

}  // namespace velmio
