#include "core/unavailable_reply.hpp"

#include <string>

#include "core/log.hpp"
#include "core/reply.hpp"

namespace velmio {
namespace {

// "POST /wallet/transactions from 10.0.0.5, request id abc" (the request id
// when a balancer in front set X-Request-Id).
std::string whichRequest(const Request& req) {
  std::string out = req.method + " " + req.path + " from " + (req.client.empty() ? req.peer : req.client);
  if (const std::string id = req.header("X-Request-Id"); !id.empty()) out += ", request id " + id;
  return out;
}

}  // namespace

void answerRefusals(Reply& reply, const db::RefusalsSeen& seen, const Request& req) {
  if (!seen.refused) return;
  const bool stands = seen.committed && reply.status >= 200 && reply.status < 300;
  const std::string answered = "answered " + std::to_string(stands ? reply.status : 503);
  if (seen.ackLost)
    logLine("warning: a write's answer was lost with its database connection; it may have committed: " +
            whichRequest(req) + "; " + answered);
  else if (seen.committed && !stands)
    logLine("warning: the database could not run a statement after writes of the same request had committed: " +
            whichRequest(req) + "; " + answered);
  if (stands) return;
  // Part of the request may have been done: the client is asked to look first.
  const bool unsure = seen.ackLost || seen.committed;
  reply = writeError(503, unsure ? kWriteUnconfirmedText : kDatabaseUnavailableText);
  reply.setHeader("Retry-After", std::to_string(kDatabaseRetryAfterSeconds));
}

}  // namespace velmio
