#pragma once
// The HTTP/1.1 server at the edge of the service. This header and the realtime
// endpoint are the only places that see Beast types.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/client_address.hpp"
#include "http/connection_cap.hpp"
#include "http/http_body_budget.hpp"
#include "http/http_growing_body.hpp"
#include "http/http_limits.hpp"
#include "http/http_stop.hpp"
#include "routing/http_types.hpp"

namespace velmio {

namespace asio = boost::asio;
namespace beast = boost::beast;

using BeastRequest = beast::http::request<GrowingStringBody>;

// Takes over a connection whose request asks for a protocol upgrade
// (WebSocket). Returns the status it answered with, for the request log.
using UpgradeHandler =
    std::function<asio::awaitable<int>(beast::tcp_stream stream, BeastRequest req, const Request& info)>;

struct ServerOptions {
  std::string address = "0.0.0.0";
  unsigned short port = 4000;
  std::size_t bodyLimit = 10 * 1024 * 1024;
  // Timeouts and the budget for request bodies in flight (shared by every
  // connection of this server).
  HttpLimits limits = httpLimitsFromEnvironment();
  // The budget of limits.bodyBudget bytes, when the caller wants to read its
  // figures; unset: the server makes its own.
  std::shared_ptr<BodyBudget> budget;
  // Connections held at once, in all and per client address; the cap, when
  // the caller wants to read its figures (unset: the server makes its own
  // from connections).
  ConnectionCapSettings connections;
  std::shared_ptr<ConnectionCap> cap;
  // Proxies whose forwarded client address stands for the client (see
  // Request::client); empty: the peer is the client.
  std::shared_ptr<const TrustedProxies> trustedProxies;
  // The whole middleware chain and router for ordinary requests.
  std::function<asio::awaitable<Reply>(Request&)> handle;
  // Upgrade requests whose path begins with upgradePrefix go to upgrade.
  std::string upgradePrefix;
  UpgradeHandler upgrade;
  // Told of each upgraded connection once it ends, with the status logged.
  std::function<void(const Request&, int status)> upgradeEnded;
  // Accepted connections are spread round-robin over these executors (each
  // an io_context run by one thread); empty: the acceptor's own executor.
  std::vector<asio::any_io_executor> connectionExecutors;
  // Stops the server gently (see http_stop.hpp); unset: the server runs
  // until it fails.
  std::shared_ptr<HttpStop> stop;
};

// Accepts connections until the acceptor fails; returns the error text then,
// or the empty text once options.stop closed it.
// Throws std::system_error when it cannot listen.
asio::awaitable<std::string> serveHttp(ServerOptions options);

}  // namespace velmio
