#pragma once
// The operators' listener, apart from the service's own port: GET /metrics
// (the metrics page), GET /live and GET /ready (the probes); every other path
// is answered 404. Its requests are neither logged nor counted.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "routing/http_types.hpp"
#include "ops/metrics_page.hpp"
#include "ops/readiness.hpp"

namespace velmio {

struct AdminSources {
  MetricsSources metrics;
  std::shared_ptr<Readiness> readiness;
};

// The reply of the listener to one request.
boost::asio::awaitable<Reply> handleAdmin(const AdminSources& sources, const Request& req);

// Serves the listener on address:port; every connection runs on loop, which
// must be run by one thread (the readiness check keeps its state there).
// Returns the error text when it cannot listen or stops accepting.
boost::asio::awaitable<std::string> serveAdmin(std::string address, unsigned short port,
                                               boost::asio::any_io_executor loop,
                                               std::shared_ptr<const AdminSources> sources);

}  // namespace velmio
