#pragma once
// The request chain, outermost first: request logger, panic recoverer,
// 60-second request timeout, CORS, then the router. Each handler works on a
// view of the pool of its own, and a reply built on statements the database
// refused while its primary was away becomes a 503 (core/unavailable_reply.hpp).
#include <chrono>

#include "core/http_metrics.hpp"
#include "core/router.hpp"

namespace velmio {

// Adds the three CORS headers every reply carries.
void addCorsHeaders(Reply& reply);

class RequestChain {
 public:
  RequestChain(App& app, Router router, std::chrono::seconds timeout = std::chrono::seconds(60))
      : app_(app), router_(std::move(router)), timeout_(timeout) {}

  // Runs the whole chain and logs the request line.
  asio::awaitable<Reply> handle(const Request& req) const;

  // Counts every request from now on in metrics (built on router().slotPaths()).
  void countIn(HttpMetrics* metrics) { metrics_ = metrics; }
  // Counts a request that left the chain for another protocol, once it ended.
  void countUpgrade(const Request& req, int status) const;
  const Router& router() const { return router_; }

 private:
  App& app_;
  Router router_;
  std::chrono::seconds timeout_;
  HttpMetrics* metrics_ = nullptr;
};

}  // namespace velmio
