/*
 * Serves the embedded API description plus a final newline, from a reply built on the first
 * request and copied afterwards.
 */
#include "ops/openapi_route.hpp"

#include <string>

namespace velmio {

asio::awaitable<Reply> handleGetOpenApi(App&, const Request&) {
  static const Reply cached = [] {
    Reply r;
    r.status = 200;
    r.setHeader("Content-Type", "application/json");
    r.body = std::string(openApiJsonText()) + "\n";
    return r;
  }();
  co_return cached;
}

}  // namespace velmio
