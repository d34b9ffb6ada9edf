#pragma once
// A row of the route table.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "routing/app.hpp"
#include "routing/http_types.hpp"

namespace velmio {

namespace asio = boost::asio;

using Handler = std::function<asio::awaitable<Reply>(App&, const Request&)>;

// Who may call a route: checked by the handler's own gate; recorded here so
// the table states every route's class.
enum class Access { Public, SignedIn, Self, Admin };

struct Route {
  std::string method;
  std::string path;
  Handler handler;
  Access access;
};

// The whole route table, in registration order.
std::vector<Route> routeTable();

}  // namespace velmio
