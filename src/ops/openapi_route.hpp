#pragma once
#include <string_view>

#include "routing/route.hpp"

namespace velmio {

// The API description this binary was built with (api/openapi.yaml as
// compact JSON), generated at build time.
std::string_view openApiJsonText();

// GET /openapi.json: the description above, as application/json.
asio::awaitable<Reply> handleGetOpenApi(App& app, const Request& req);

}  // namespace velmio
