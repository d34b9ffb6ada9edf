/*
 * Answers two routes with fixed replies that use neither the App nor the request; the health reply
 * is built once and then copied.
 */
#include "ops/basic_routes.hpp"

#include "routing/reply.hpp"

namespace velmio {

asio::awaitable<Reply> handleRoot(App&, const Request&) {
  Reply r;
  r.status = 200;
  r.setHeader("Content-Type", "text/plain");
  r.body = "Velmio API is running.";
  co_return r;
}

asio::awaitable<Reply> handleHealth(App&, const Request&) {
  static const Reply cached =
      writeJSON(200, JsonObject{{"service", VELMIO_SERVICE_NAME}, {"status", "healthy"}});
  co_return cached;
}

}  // namespace velmio
