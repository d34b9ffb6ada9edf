#include "http/http_server.hpp"

#include <array>
#include <atomic>
#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http/drained_read.hpp"
#include "http/heap_return.hpp"
#include "http/http_body_budget.hpp"
#include "http/http_deadline.hpp"
#include "http/http_request_read.hpp"
#include "base/log.hpp"
#include "routing/middleware.hpp"
#include "routing/reply.hpp"
#include "routing/reply_text.hpp"
#include "routing/request_log.hpp"
#include "http/spawn_guard.hpp"

namespace velmio {
namespace {

namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string versionText(unsigned v) {
  return "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10);
}

// Takes the body out of br: a large body is held once, not twice.
Request toRequest(BeastRequest& br, const std::string& peer, const std::string& client) {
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
  r.path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
  r.version = versionText(br.version());
  r.peer = peer;
  r.client = client;
  r.headers.reserve(16);
  for (const auto& f : br) {
    r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  r.host = r.header("Host");
  r.body = std::move(br.body());
  return r;
}

std::string peerOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "";
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

// The address alone, as the client address is written (IPv4-mapped IPv6 as IPv4).
std::string addressOf(const tcp::endpoint& ep) {
  const auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// What every connection of one server shares.
struct Served {
  explicit Served(ServerOptions o)
      : options(std::move(o)),
        budget(options.budget ? options.budget : std::make_shared<BodyBudget>(options.limits.bodyBudget)),
        cap(options.cap ? options.cap : std::make_shared<ConnectionCap>(options.connections)) {}
  const ServerOptions options;
  const std::shared_ptr<BodyBudget> budget;
  const std::shared_ptr<ConnectionCap> cap;
};

// Who a new connection is from.
struct Arrival {
  std::string address;  // the peer's address, no port
  bool viaProxy;        // the peer is a trusted proxy
};

// A forwarded request's place among its client's connections.
struct ForwardedSlot {
  ConnectionCap* cap = nullptr;
  std::string client;
  ~ForwardedSlot() {
    if (cap) cap->leaveForwarded(client);
  }
};

// After a refusal the client may still be sending its body. Closing with
// unread bytes would reset the connection, and the client could lose the reply
// before reading it; so the rest is read and dropped first, for a bounded time
// and amount.
constexpr auto kLingerQuiet = std::chrono::seconds(5);
constexpr auto kLingerTotal = std::chrono::seconds(30);

// Answers a request the parser refused and closes the connection.
asio::awaitable<void> refuse(tcp::socket& socket, Reply reply, SocketDeadline& deadline, std::size_t lingerBytes) {
  addCorsHeaders(reply);
  std::string out;
  appendReplyText(out, reply, 11, false, httpDateNow());
  boost::system::error_code ec;
  deadline.expireAfter(kLingerTotal);
  co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  const auto end = SocketDeadline::Clock::now() + kLingerTotal;
  std::array<char, 16384> scratch;
  std::size_t dropped = 0;
  while (dropped < lingerBytes) {
    deadline.expireAt(std::min(end, SocketDeadline::Clock::now() + kLingerQuiet));
    std::size_t n = co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    dropped += n;
  }
}

Reply busyReply() {
  Reply r = writeError(503, "Servidor ocupado, tente novamente em instantes");
  r.setHeader("Retry-After", "1");
  addCorsHeaders(r);
  return r;
}

// Refused connections still reading what their client sends, at most
// kRefusedLingering at once.
constexpr std::size_t kRefusedLingering = kRefusedConnectionsLingering;
constexpr auto kRefusedLinger = std::chrono::milliseconds(1000);
std::atomic<std::size_t> refusedLingering{0};

// Answers a connection the server has no place for, 503, and closes it, on
// the connection's own executor. The client may not have sent its request yet: closing
// before it arrives would reset the connection under the reply, so the
// connection reads and drops what comes for up to a second first (or closes
// at once when too many do so already).
asio::awaitable<void> refuseConnection(tcp::socket socket) {
  std::string out;
  appendReplyText(out, busyReply(), 11, false, httpDateNow());
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(out), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec || refusedLingering.fetch_add(1) >= kRefusedLingering) {
    if (!ec) --refusedLingering;
    co_return;
  }
  struct Done {
    ~Done() { --refusedLingering; }
  } done;
  asio::steady_timer timer(socket.get_executor(), kRefusedLinger);
  timer.async_wait([&socket](boost::system::error_code e) {
    if (!e) socket.cancel(e);
  });
  std::array<char, 4096> scratch;
  std::size_t dropped = 0;
  while (dropped < 65536) {
    std::size_t n = co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    dropped += n;
  }
  timer.cancel();
}

Reply refusalReply(const Refusal& r) {
  if (r.message) return writeError(r.status, r.message);
  Reply bad;
  bad.status = 400;
  bad.setHeader("Content-Type", "text/plain; charset=utf-8");
  bad.body = "400 Bad Request";
  return bad;
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<Served> served, ConnectionCap::Place place,
                              Arrival from) {
  struct CountEnd {
    ~CountEnd() { noteConnectionEnded(); }
  } countEnd;  // last to go, after everything the connection held
  const ServerOptions& opts = served->options;
  const HttpLimits& limits = opts.limits;
  auto deadline = std::make_shared<SocketDeadline>(socket);
  struct StopAtEnd {
    SocketDeadline& d;
    ~StopAtEnd() { d.stop(); }
  } stopAtEnd{*deadline};
  // Its place may have gone to a newer connection already.
  if (!place.attach(deadline)) co_return;
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const std::string peer = peerOf(socket);
  DrainAwareSocket drainAware(socket);
  beast::flat_buffer buffer(requestBufferLimit(limits.headLimit));
  std::string out;  // reply bytes, reused across the connection's requests
  RequestReader reader{drainAware, buffer, *deadline, *served->budget, limits, opts.bodyLimit};
  // Known to the stop, which closes the connection while it waits between
  // requests and makes its replies end it.
  HttpStop* stop = opts.stop.get();
  std::shared_ptr<HttpStop::Connection> known;
  if (stop) {
    known = std::make_shared<HttpStop::Connection>(HttpStop::Connection{socket.get_executor(), deadline});
    stop->opened(known);
  }
  struct ForgetAtEnd {
    HttpStop* stop;
    const HttpStop::Connection* c;
    ~ForgetAtEnd() {
      if (stop) stop->closed(c);
    }
  } forgetAtEnd{stop, known.get()};
  // A new connection has the header timeout for its first request head; a
  // kept-alive one the idle timeout for the next (set after each reply).
  // Once the server is stopping, a connection between requests has only
  // the stop's grace left.
  deadline->expireAfter(stop && stop->stopping() ? stop->idleGrace() : limits.headerTimeout);
  bool first = true;
  for (;;) {
    BodyBudget::Lease lease;  // released after everything holding the body
    RequestParser parser;
    limitRequest(parser, opts.bodyLimit, limits.headLimit);
    if (known) known->betweenRequests = true;
    if (!first) place.state(ConnectionCap::State::BetweenRequests);
    ReadFailure failure = co_await readRequestHead(reader, parser);
    if (known) known->betweenRequests = false;
    if (failure == ReadFailure::None) {
      if (first) place.headArrived();
      else place.state(ConnectionCap::State::InRequest);
    } else if (first && failure == ReadFailure::PeerGone && deadline->expired() && !place.closedForRoom()) {
      countRefusal(HttpRefusal::HeadTimeout);
    }
    first = false;
    deadline->clear();
    if (failure == ReadFailure::None && !parser.is_done()) {
      failure = co_await readRequestBody(reader, parser, lease);
      deadline->clear();
    }
    if (failure != ReadFailure::None) {
      const Refusal* refusal = refusalFor(failure);
      if (!refusal || (failure == ReadFailure::Malformed && !parser.got_some())) break;
      countRefusal(refusal->cause);
      // Free what the body stored before lingering.
      { BeastRequest dropped = parser.release(); }
      lease.reset();
      co_await refuse(socket, refusalReply(*refusal), *deadline, refusal->lingerLimits * opts.bodyLimit);
      break;
    }

    BeastRequest breq = parser.release();
    Request req = toRequest(breq, peer, from.address);
    std::shared_ptr<ForwardedSlot> forwardedSlot;
    if (from.viaProxy) {
      req.client = opts.trustedProxies->clientOf(from.address, req.headerValues("X-Forwarded-For"), req.header("X-Real-IP"));
      req.forwarded = true;
      if (!served->cap->enterForwarded(req.client)) {
        countRefusal(HttpRefusal::ForwardedFull);
        out.clear();
        appendReplyText(out, busyReply(), breq.version(), breq.keep_alive(), httpDateNow());
        co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !breq.keep_alive()) break;
        deadline->expireAfter(limits.idleTimeout);
        continue;
      }
      forwardedSlot = std::make_shared<ForwardedSlot>();
      forwardedSlot->cap = served->cap.get();
      forwardedSlot->client = req.client;
    }
    if (opts.upgrade && beast::websocket::is_upgrade(breq) && req.path.starts_with(opts.upgradePrefix)) {
      deadline->stop();
      // The connection keeps its place (and its client's) while it lives.
      // The server's shared state stays while they do (the cap they count in).
      struct UpgradedHold {
        std::shared_ptr<Served> served;
        ConnectionCap::Place place;
        std::shared_ptr<ForwardedSlot> forwarded;
      };
      req.connectionHold = std::make_shared<UpgradedHold>(UpgradedHold{served, std::move(place), std::move(forwardedSlot)});
      auto start = std::chrono::steady_clock::now();
      // The call is a statement of its own: g++ 12 may destroy by-value
      // arguments of a call written inside a co_await expression twice.
      auto op = opts.upgrade(beast::tcp_stream(std::move(socket)), std::move(breq), req);
      int status = co_await std::move(op);
      logRequestDone(req, status, 0, start);
      if (opts.upgradeEnded) opts.upgradeEnded(req, status);
      co_return;
    }

    const unsigned version = breq.version();
    struct InFlight {
      HttpStop* stop;
      ~InFlight() {
        if (stop) stop->replyWritten();
      }
    } inFlight{stop};
    if (stop) stop->requestRead();
    Reply reply = co_await opts.handle(req);
    // Decided once the reply is ready: a stop begun meanwhile ends the connection.
    const bool keepAlive = breq.keep_alive() && !(stop && stop->stopping());
    out.clear();
    appendReplyText(out, reply, version, keepAlive, httpDateNow());
    co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (!keepAlive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      break;
    }
    // A reply that promised another request (written as the stop began)
    // leaves the client the stop's grace to send it.
    deadline->expireAfter(stop && stop->stopping() ? stop->idleGrace() : limits.idleTimeout);
  }
}

// Accept errors that end once descriptors or buffers are given back.
bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::error_code(ENFILE, boost::system::system_category());
}

constexpr auto kAcceptPause = std::chrono::milliseconds(100);


void startSession(tcp::socket socket, const std::shared_ptr<Served>& served, ConnectionCap::Place place,
                  Arrival from, asio::any_io_executor where) {
  asio::post(where, [s = std::move(socket), served, where, p = std::move(place), f = std::move(from)]() mutable {
    asio::co_spawn(where, session(std::move(s), std::move(served), std::move(p), std::move(f)),
                   EndOnError{"connection"});
  });
}

// A connection that found the server full waits, on the accepting loop, for
// a place until the cap's wait has passed; then it is answered 503.
asio::awaitable<void> admitLater(tcp::socket socket, std::shared_ptr<Served> served, Arrival from,
                                 asio::any_io_executor where) {
  ConnectionCap& cap = *served->cap;
  const auto end = ConnectionCap::Clock::now() + cap.settings().wait;
  const std::string counted = from.viaProxy ? std::string() : from.address;
  bool again = false;
  while (co_await cap.awaitRoom(end, counted, again)) {
    again = true;
    auto admission = cap.admit(counted, where);
    if (admission.verdict == ConnectionCap::Verdict::Admitted) {
      startSession(std::move(socket), served, std::move(admission.place), std::move(from), where);
      co_return;
    }
    if (admission.verdict == ConnectionCap::Verdict::Refused || ConnectionCap::Clock::now() >= end) break;
  }
  countRefusal(HttpRefusal::ConnectionsFull);
  asio::co_spawn(where, refuseConnection(std::move(socket)), EndOnError{"connection"});
}

// Admits a connection just accepted (on the accepting loop, accepting) and
// starts it, or lets it wait for a place, or refuses it. spread: the socket
// was made on the loop it is to run on; otherwise it runs on a strand of
// the accepting loop.
void takeConnection(tcp::socket socket, const std::shared_ptr<Served>& served, const asio::any_io_executor& accepting,
                    bool spread) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  Arrival from{addressOf(ep), false};
  const auto& proxies = served->options.trustedProxies;
  from.viaProxy = proxies && proxies->trusts(from.address);
  auto where = spread ? socket.get_executor() : asio::any_io_executor(asio::make_strand(accepting));
  auto admission = served->cap->admit(from.viaProxy ? std::string() : from.address, where);
  switch (admission.verdict) {
    case ConnectionCap::Verdict::Admitted:
      startSession(std::move(socket), served, std::move(admission.place), std::move(from), where);
      return;
    case ConnectionCap::Verdict::Refused:
      countRefusal(HttpRefusal::AddressFull);
      asio::co_spawn(where, refuseConnection(std::move(socket)), EndOnError{"connection"});
      return;
    case ConnectionCap::Verdict::Wait:
      asio::co_spawn(accepting, admitLater(std::move(socket), served, std::move(from), where), EndOnError{"connection"});
      return;
  }
}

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
  tcp::endpoint ep(asio::ip::make_address(options.address, ec), options.port);
  if (ec) co_return where + ": " + lowerFirst(ec.message());
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (ec) co_return where + ": bind: " + lowerFirst(ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return where + ": listen: " + lowerFirst(ec.message());

  auto served = std::make_shared<Served>(std::move(options));
  const ServerOptions* opts = &served->options;
  HttpStop* stop = opts->stop.get();
  if (stop) stop->listening(&acceptor, ex);
  struct UnlistenAtEnd {
    HttpStop* stop;
    ~UnlistenAtEnd() {
      if (stop) stop->listening(nullptr, {});
    }
  } unlistenAtEnd{stop};
  asio::steady_timer pause(ex);
  bool starved = false;
  std::size_t next = 0;
  const auto& spread = opts->connectionExecutors;
  // A connection's coroutine never runs two of its handlers at once, so an
  // operation may still touch its objects after starting a wait that
  // another thread could complete: on a one-thread io_context that holds by
  // itself, otherwise the connection gets a strand of its own.
  // The connection's coroutine is made on its own loop, not here: the
  // accepting thread then keeps nothing per connection beyond the socket's
  // reactor record (see main.cpp on why accepting has a thread of its own).
  auto serve = [&](tcp::socket socket) { takeConnection(std::move(socket), served, ex, !spread.empty()); };
  for (;;) {
    if (stop && stop->acceptingEnds()) {
      // Connections the kernel completed before the stop wait in the
      // backlog, their requests perhaps sent: closing the listening socket
      // would reset them. They are taken (and answered) first.
      acceptor.non_blocking(true, ec);
      for (;;) {
        tcp::socket socket(spread.empty() ? ex : spread[next++ % spread.size()]);
        acceptor.accept(socket, ec);
        if (ec == asio::error::connection_aborted) continue;
        if (ec) break;
        serve(std::move(socket));
      }
      acceptor.close(ec);
      co_return "";
    }
    tcp::socket socket(spread.empty() ? ex : spread[next++ % spread.size()]);
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (stop && stop->acceptingEnds()) {
      if (!ec) serve(std::move(socket));
      continue;
    }
    if (ec == asio::error::connection_aborted) continue;
    if (outOfResources(ec)) {
      // The pending connection stays queued in the backlog and the listening
      // socket stays readable: retrying at once would spin. Pause, then try
      // again; connections are taken as soon as descriptors free up.
      if (!starved) logLine("accept tcp " + where.substr(11) + ": " + lowerFirst(ec.message()) + "; pausing accepts");
      starved = true;
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (ec) co_return "accept tcp " + where.substr(11) + ": " + lowerFirst(ec.message());
    if (starved) logLine("accept tcp " + where.substr(11) + ": accepting again");
    starved = false;
    serve(std::move(socket));
  }
}

}  // namespace velmio
