/*
 * Accepts TCP connections and runs one detached coroutine for each, which reads a request, turns
 * it into the service's own Request, awaits the handler and writes the reply before it reads the
 * next one. A WebSocket upgrade under the configured prefix leaves that loop for good, taking the
 * socket with it. The options are shared by pointer between the accept loop and the sessions, so
 * they live as long as the last of them. The accept loop returns only on failure, and its result
 * is the error text.
 */
#include "core/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "core/drained_read.hpp"
#include "core/middleware.hpp"
#include "core/reply.hpp"
#include "core/reply_text.hpp"
#include "core/request_log.hpp"

namespace velmio {
namespace {

namespace http = beast::http;
using tcp = asio::ip::tcp;

// Beast packs the version as major * 10 + minor, so 11 becomes "HTTP/1.1".
std::string versionText(unsigned v) {
  return "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10);
}

Request toRequest(const BeastRequest& br, const std::string& peer) {
  Request r;
  r.method = std::string(br.method_string());
  r.target = std::string(br.target());
  std::string_view t = r.target;
  // Absolute-form targets ("http://host/path") route on their path.
  if (t.starts_with("http://") || t.starts_with("https://")) {
    auto slash = t.find('/', t.find("//") + 2);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  auto q = t.find('?');
  // Without a '?' q is npos, and substr then takes the whole text as the path.
  r.path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
  r.version = versionText(br.version());
  r.peer = peer;
  r.headers.reserve(16);
  for (const auto& f : br) {
    r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  r.host = r.header("Host");
  r.body = br.body();
  return r;
}

// The client's address and port, or an empty string if the socket is no longer connected. An IPv6
// address gets brackets so that its own colons can't be taken for the one before the port, as in
// "[::1]:8080".
std::string peerOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "";
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

// Answers a request the parser refused and closes the connection.
asio::awaitable<void> refuse(tcp::socket& socket, Reply reply) {
  addCorsHeaders(reply);
  std::string out;
  // No complete request was parsed, so the reply goes out as HTTP/1.1 with keep-alive off.
  appendReplyText(out, reply, 11, false, httpDateNow());
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  // Only the sending side ends here; the socket itself closes when the session that owns it
  // returns.
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const ServerOptions> optsPtr) {
  const ServerOptions& opts = *optsPtr;
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const std::string peer = peerOf(socket);
  DrainAwareSocket reader(socket);
  // Declared outside the loop because a read may take in the start of the next request; those
  // bytes must stay for the next parser.
  beast::flat_buffer buffer;
  std::string out;  // reply bytes, reused across the connection's requests
  for (;;) {
    // A Beast parser serves a single message, so each request gets a new one with its limits set
    // again.
    http::request_parser<http::string_body> parser;
    parser.body_limit(opts.bodyLimit);
    parser.header_limit(1 << 20);
    co_await http::async_read(reader, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // The client has gone or the read was cancelled, so the connection ends without a reply.
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      break;
    }
    if (ec == http::error::body_limit) {
      co_await refuse(socket, writeError(413, "Corpo da requisicao muito grande"));
      break;
    }
    if (ec) {
      // A 400 is sent only if the parser had consumed part of a request; a failure before that
      // closes without an answer.
      if (parser.got_some()) {
        Reply bad;
        bad.status = 400;
        bad.setHeader("Content-Type", "text/plain; charset=utf-8");
        bad.body = "400 Bad Request";
        co_await refuse(socket, std::move(bad));
      }
      break;
    }

    BeastRequest breq = parser.release();
    Request req = toRequest(breq, peer);
    // A request that misses any of these conditions, such as a handshake on another path, goes to
    // the ordinary handler.
    if (opts.upgrade && beast::websocket::is_upgrade(breq) && req.path.starts_with(opts.upgradePrefix)) {
      auto start = std::chrono::steady_clock::now();
      // The call is a statement of its own: g++ 12 may destroy by-value
      // arguments of a call written inside a co_await expression twice.
      auto op = opts.upgrade(beast::tcp_stream(std::move(socket)), std::move(breq), req);
      int status = co_await std::move(op);
      logRequestDone(req, status, 0, start);
      // The socket has been moved away, so neither it nor the reader over it may be used again,
      // and the loop can't go on.
      co_return;
    }

    const unsigned version = breq.version();
    const bool keepAlive = breq.keep_alive();
    Reply reply = co_await opts.handle(req);
    out.clear();
    appendReplyText(out, reply, version, keepAlive, httpDateNow());
    co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (!keepAlive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      break;
    }
  }
}

// Lowers one ASCII letter so that a system message reads on after the prefix: "Address already in
// use" becomes "address already in use".
std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

asio::awaitable<std::string> serveHttp(ServerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  const std::string where = "listen tcp " + options.address + ":" + std::to_string(options.port);
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  // make_address takes numeric addresses only; a host name fails here.
  tcp::endpoint ep(asio::ip::make_address(options.address, ec), options.port);
  if (ec) co_return where + ": " + lowerFirst(ec.message());
  acceptor.open(ep.protocol(), ec);
  // Each step runs only while ec is clear, which keeps the first error for the report. The reuse
  // option has to be set before bind to have an effect on it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (ec) co_return where + ": bind: " + lowerFirst(ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return where + ": listen: " + lowerFirst(ec.message());

  // From here on options is moved from; the loop and the sessions read opts.
  auto opts = std::make_shared<const ServerOptions>(std::move(options));
  std::size_t next = 0;
  for (;;) {
    const auto& spread = opts->connectionExecutors;
    // The socket is created on the executor that will run its session, chosen in turn: with three
    // executors the order is 0, 1, 2, 0.
    tcp::socket socket(spread.empty() ? ex : spread[next++ % spread.size()]);
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Running out of descriptors is temporary; anything else ends serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) continue;
      // "listen tcp " is 11 characters long, so the cut leaves the address and port.
      co_return "accept tcp " + where.substr(11) + ": " + lowerFirst(ec.message());
    }
    // A connection's coroutine never runs two of its handlers at once, so an
    // operation may still touch its objects after starting a wait that
    // another thread could complete: on a one-thread io_context that holds by
    // itself, otherwise the connection gets a strand of its own.
    auto where = spread.empty() ? asio::any_io_executor(asio::make_strand(ex)) : socket.get_executor();
    // The executor was taken in a statement of its own because the capture below moves the socket.
    // The lambda then moves it into the coroutine's parameter, so the session owns it and doesn't
    // depend on the lambda's captures.
    asio::co_spawn(
        where,
        [s = std::move(socket), opts]() mutable { return session(std::move(s), opts); },
        asio::detached);
  }
}

}  // namespace velmio
