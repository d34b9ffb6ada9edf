#pragma once
// How long the HTTP server waits for a client, and how much request-body
// memory it lets in at once.
#include <chrono>
#include <cstddef>

namespace velmio {

// The longest request head allowed: the request line, and the header fields
// together, each at most this long. A header field can then never outgrow
// what the parser's field container holds (a name or value under 64 KiB).
inline constexpr std::size_t kHeadLimit = 65535;

struct HttpLimits {
  // The request line, and the header fields together, are each at most this
  // long (never more than kHeadLimit).
  std::size_t headLimit = kHeadLimit;
  // A new connection must deliver a complete request head within this time
  // (well below the idle timeout: a connection that has sent nothing yet is
  // the cheapest to open by the thousand).
  std::chrono::milliseconds headerTimeout{10000};
  // After a reply on a kept-alive connection, the next request head must be
  // complete within this time.
  std::chrono::milliseconds idleTimeout{75000};
  // The first byte of a request body must arrive within this time after its
  // head, or the request is answered 408 and the connection closed.
  std::chrono::milliseconds bodyFirstByteTimeout{10000};
  // A request body that receives no bytes for this long closes the connection.
  std::chrono::milliseconds bodyTimeout{60000};
  // Past the body timeout, a body must keep arriving at this average rate
  // (bytes a second since its first byte was awaited), or it is answered 408.
  std::size_t bodyMinRate = 16384;
  // Bytes of request bodies held at once by the whole process. A body takes
  // its share as its bytes arrive; a request that finds no room waits.
  std::size_t bodyBudget = std::size_t(256) << 20;
  // How long a request waits for room in the body budget before it is
  // answered 503.
  std::chrono::milliseconds bodyBudgetWait{30000};
};

// The defaults above, overridden by HEAD_LIMIT_BYTES (at most kHeadLimit),
// HEADER_TIMEOUT_SECONDS, IDLE_TIMEOUT_SECONDS, BODY_FIRST_BYTE_SECONDS,
// BODY_TIMEOUT_SECONDS, BODY_MIN_RATE_BYTES, BODY_BUDGET_MB and
// BODY_BUDGET_WAIT_SECONDS when they hold a positive whole number.
HttpLimits httpLimitsFromEnvironment();

}  // namespace velmio
