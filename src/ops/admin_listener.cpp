/*
 * Answers operators' requests on a separate HTTP server. serveAdmin configures the server and
 * hands each request to handleAdmin, which finds the path in a fixed table and awaits that route's
 * handler. The handlers read from one shared AdminSources, which the server's callback keeps
 * alive.
 */
#include "ops/admin_listener.hpp"

#include <array>
#include <string_view>

#include "http/http_body_budget.hpp"
#include "http/http_server.hpp"
#include "ops/metrics_text.hpp"
#include "routing/reply.hpp"

namespace velmio {
namespace {

namespace asio = boost::asio;

// no-store keeps caches between the scraper and the process from answering with old figures.
Reply textReply(int status, std::string_view contentType, std::string body) {
  Reply r;
  r.status = status;
  r.setHeader("Content-Type", std::string(contentType));
  r.setHeader("Cache-Control", "no-store");
  r.body = std::move(body);
  return r;
}

asio::awaitable<Reply> metricsPage(const AdminSources& s) {
  co_return textReply(200, kMetricsContentType, renderMetrics(s.metrics));
}

// Consults no source, so it succeeds whenever the loop can run it; the state of dependencies
// belongs to ready.
asio::awaitable<Reply> live(const AdminSources&) {
  co_return writeJSON(200, JsonObject{{"status", "live"}});
}

// Probes go by the status code: 200 when ready, 503 when not, with the verdict's reason in the
// body for a human reader.
asio::awaitable<Reply> ready(const AdminSources& s) {
  ReadyVerdict v = co_await s.readiness->check();
  Reply r = v.ready ? writeJSON(200, JsonObject{{"status", "ready"}})
                    : writeJSON(503, JsonObject{{"status", "not ready"}, {"reason", v.reason}});
  r.setHeader("Cache-Control", "no-store");
  co_return r;
}

struct AdminRoute {
  std::string_view path;
  asio::awaitable<Reply> (*handler)(const AdminSources&);
};

// Paths are compared whole, so "/live/" does not match "/live". A new route needs just an entry
// here.
constexpr std::array<AdminRoute, 3> kAdminRoutes = {{
    {"/metrics", metricsPage},
    {"/live", live},
    {"/ready", ready},
}};

// Probes send no bodies: anything larger is refused by the parser.
constexpr std::size_t kAdminBodyLimit = 64 * 1024;

}  // namespace

// The path is compared before the method: an unknown path is 404 for any method, while a known one
// answers 405 with an Allow header to anything but GET, HEAD included.
asio::awaitable<Reply> handleAdmin(const AdminSources& sources, const Request& req) {
  for (const auto& route : kAdminRoutes) {
    if (route.path != req.path) continue;
    if (req.method == "GET") co_return co_await route.handler(sources);
    Reply r = textReply(405, "text/plain; charset=utf-8", "405 method not allowed\n");
    r.setHeader("Allow", "GET");
    co_return r;
  }
  co_return textReply(404, "text/plain; charset=utf-8", "404 page not found\n");
}

asio::awaitable<std::string> serveAdmin(std::string address, unsigned short port, asio::any_io_executor loop,
                                        std::shared_ptr<const AdminSources> sources) {
  ServerOptions opts;
  opts.address = std::move(address);
  opts.port = port;
  opts.bodyLimit = kAdminBodyLimit;
  // Room for sixteen bodies of the largest size: 16 * 64 KiB = 1 MiB.
  opts.limits.bodyBudget = 16 * kAdminBodyLimit;
  // A few scrapers and probes; its descriptors are among those the service's
  // own cap keeps aside.
  opts.connections.total = 32;
  // Equal to the total, so a single address may use all the connections.
  opts.connections.perAddress = 32;
  // The shared pointer is captured by value because handleAdmin takes a reference, which must stay
  // valid while its coroutine is suspended.
  opts.handle = [sources](Request& req) { return handleAdmin(*sources, req); };
  opts.connectionExecutors.push_back(std::move(loop));
  // A statement of its own: g++ 12 may destroy a by-value argument of a call
  // inside a co_await expression twice.
  auto serving = serveHttp(std::move(opts));
  co_return co_await std::move(serving);
}

}  // namespace velmio
