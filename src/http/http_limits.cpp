/*
 * Starts from the defaults of HttpLimits and replaces each limit whose environment variable yields
 * a value, leaving the others as they were.
 */
#include "http/http_limits.hpp"

#include <algorithm>

#include "base/env_number.hpp"

namespace velmio {

HttpLimits httpLimitsFromEnvironment() {
  HttpLimits l;
  // The variable can lower the head limit but not raise it above kHeadLimit.
  if (auto n = positiveFromEnvironment("HEAD_LIMIT_BYTES")) l.headLimit = std::min<std::size_t>(*n, kHeadLimit);
  if (auto s = positiveFromEnvironment("HEADER_TIMEOUT_SECONDS")) l.headerTimeout = std::chrono::seconds(*s);
  if (auto s = positiveFromEnvironment("BODY_FIRST_BYTE_SECONDS")) l.bodyFirstByteTimeout = std::chrono::seconds(*s);
  if (auto s = positiveFromEnvironment("BODY_TIMEOUT_SECONDS")) l.bodyTimeout = std::chrono::seconds(*s);
  if (auto s = positiveFromEnvironment("IDLE_TIMEOUT_SECONDS")) l.idleTimeout = std::chrono::seconds(*s);
  if (auto n = positiveFromEnvironment("BODY_MIN_RATE_BYTES")) l.bodyMinRate = *n;
  // Widened before the shift to bytes, so 8 becomes 8388608.
  if (auto mb = positiveFromEnvironment("BODY_BUDGET_MB")) l.bodyBudget = std::size_t(*mb) << 20;
  if (auto s = positiveFromEnvironment("BODY_BUDGET_WAIT_SECONDS")) l.bodyBudgetWait = std::chrono::seconds(*s);
  return l;
}

}  // namespace velmio
