// The WebSocket transport of the engine, on Beast.
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <atomic>
#include <vector>

#include "base/log.hpp"
#include "realtime/engine/eio_upgrade.hpp"

namespace velmio::rt {

namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// How long a closing link may take to write what it still has and to close:
// past it the socket is shut (a peer that stopped reading never lets the
// writes finish).
constexpr auto kCloseGrace = std::chrono::seconds(10);

// Links alive, from their accept to their last handler.
std::atomic<std::size_t> linksAlive{0};

class BeastWsLink : public WsLink, public std::enable_shared_from_this<BeastWsLink> {
  // The socket stays on the loop that accepted it; every handler of the
  // link runs on the session's strand, whichever thread completes it.
  template <typename Handler>
  asio::executor_binder<Handler, Strand> onStrand(Handler h) {
    return asio::bind_executor(strand_, std::move(h));
  }

 public:
  // read_message_max bounds every message read (frames of any size and
  // count): a longer one ends the read with an error, never an exception.
  BeastWsLink(tcp::socket socket, Strand strand, std::size_t maxPayload)
      : ws_(std::move(socket)), strand_(strand), closeTimer_(strand) {
    ws_.read_message_max(maxPayload);
    ws_.auto_fragment(false);
    ++linksAlive;
  }
  ~BeastWsLink() override { --linksAlive; }
  // Kept until the link is gone: the connection's place among the HTTP
  // server's connections, so that a WebSocket counts for as long as it lives.
  void hold(std::shared_ptr<void> h) { hold_ = std::move(h); }

  void write(EioPacket p) override {
    if (closing_ || dead_) return;
    ++queuedPackets_;
    queuedBytes_ += p.payload().size();
    out_.push_back(std::move(p));
    kick();
  }

  void close() override {
    if (closing_) return;
    closing_ = true;
    if (!dead_) {
      closeTimer_.expires_after(kCloseGrace);
      closeTimer_.async_wait(onStrand([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->shut();
      }));
    }
    kick();
  }

  void discard() override {
    for (std::size_t i = head_; i < out_.size(); ++i) {
      --queuedPackets_;
      queuedBytes_ -= out_[i].payload().size();
    }
    out_.clear();
    head_ = 0;
  }

  std::size_t queuedPackets() const override { return queuedPackets_; }
  std::size_t queuedBytes() const override { return queuedBytes_; }

  websocket::stream<tcp::socket>& ws() { return ws_; }

  // Reads until the peer closes or fails, handing every packet to the
  // session. A chain of completion handlers holds the link, so nothing else
  // (no request or coroutine frame) stays alive for the connection's life.
  void startReading(std::shared_ptr<Session> session) {
    session_ = std::move(session);
    readNext();
  }

 private:
  void readNext() {
    ws_.async_read(buffer_, onStrand([self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->onRead(ec); }));
  }

  // A completion handler: an exception leaving it would leave the event
  // loop's run() and end the process, so the session's work runs guarded.
  void onRead(boost::system::error_code ec) {
    if (ec) {
      dead_ = true;
      closeTimer_.cancel();
      auto session = std::move(session_);
      session->guarded("websocket", [&] { session->onLinkClosed(this); });
      return;
    }
    session_->guarded("websocket", [&] {
      auto data = buffer_.data();
      std::string_view bytes(static_cast<const char*>(data.data()), data.size());
      if (ws_.got_binary()) {
        session_->onLinkPacket(this, EioPacket::message(std::make_shared<const std::string>(bytes), true));
      } else if (auto p = decodeTextPacket(bytes)) {
        session_->onLinkPacket(this, *p);
      } else {
        session_->onLinkError(this);
      }
    });
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > 4096) buffer_.shrink_to_fit();
    readNext();
  }

  // Writes run as a chain of completion handlers on the strand (cheaper than
  // a coroutine per burst): one packet in flight at a time, then the close
  // frame once the queue is empty and a close was asked for.
  void kick() {
    if (writing_ || dead_) return;
    if (head_ < out_.size()) {
      writing_ = true;
      current_ = std::move(out_[head_++]);
      if (head_ == out_.size()) {
        out_.clear();
        head_ = 0;
      }
      ws_.binary(current_.binary);
      auto done = onStrand([self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->written(ec); });
      if (current_.binary) {
        ws_.async_write(asio::buffer(current_.payload()), std::move(done));
      } else {
        type_ = static_cast<char>(current_.type);
        std::array<asio::const_buffer, 2> bufs{asio::buffer(&type_, 1), asio::buffer(current_.payload())};
        ws_.async_write(bufs, std::move(done));
      }
    } else if (closing_ && !closed_) {
      writing_ = true;
      closed_ = true;
      ws_.async_close(websocket::close_code::normal,
                      onStrand([self = shared_from_this()](boost::system::error_code) { self->writing_ = false; }));
    }
  }

  void written(boost::system::error_code ec) {
    writing_ = false;
    --queuedPackets_;
    queuedBytes_ -= current_.payload().size();
    current_ = EioPacket{};
    if (ec) return shut();
    try {
      kick();
    } catch (...) {
      logLine("realtime: websocket write: " + currentExceptionText() + "; the connection is closed");
      shut();
    }
  }

  // Ends the connection at once: what is queued is dropped, and the read
  // under way fails, which closes the session.
  void shut() {
    dead_ = true;
    out_.clear();
    head_ = 0;
    bool packetInFlight = writing_ && !closed_;  // once closed_, what is in flight is the close frame
    queuedPackets_ = packetInFlight ? 1 : 0;
    queuedBytes_ = packetInFlight ? current_.payload().size() : 0;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  websocket::stream<tcp::socket> ws_;
  Strand strand_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Session> session_;  // while reading
  // Packets waiting to be written, from head_ on (a vector: an empty std::deque
  // still holds a 512-byte block per connection).
  std::vector<EioPacket> out_;
  std::size_t head_ = 0;
  std::size_t queuedPackets_ = 0;  // out_ from head_ on, and current_ while it is written
  std::size_t queuedBytes_ = 0;
  asio::steady_timer closeTimer_;
  EioPacket current_;
  char type_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool dead_ = false;
  std::shared_ptr<void> hold_;
};

// Answers status with body and closes the connection.
asio::awaitable<int> refuseWith(beast::tcp_stream& stream, int status, std::string body, unsigned version) {
  http::response<http::string_body> res{http::status(status), version};
  if (!body.empty()) res.set(http::field::content_type, "application/json");
  res.set(http::field::connection, "close");
  res.body() = std::move(body);
  res.prepare_payload();
  boost::system::error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.close();
  co_return status;
}

asio::awaitable<int> refuse(beast::tcp_stream& stream, EioError e, unsigned version) {
  return refuseWith(stream, eioErrorStatus(e), eioErrorBody(e), version);
}

// Accepts the WebSocket on the session's strand and hands it to the session;
// the link then lives on its own completion handlers.
asio::awaitable<void> acceptLink(EngineServer& server, tcp::socket socket, BeastRequest req,
                                 std::shared_ptr<Session> session, Handshake hs, Strand strand) {
  auto link = std::make_shared<BeastWsLink>(std::move(socket), strand, server.options().maxPayload);
  link->hold(std::move(hs.connectionHold));
  link->ws().set_option(websocket::stream_base::timeout{std::chrono::seconds(10), websocket::stream_base::none(), false});
  boost::system::error_code ec;
  co_await link->ws().async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // From now on the handshake timeout bounds only a close that the peer
  // began (Beast answers it and waits for the peer to end the connection).
  // A close of ours is bounded by the link's own, shorter, grace: Boost
  // 1.74's timeout of our close would resume the read waiting behind it with
  // an error its assertions do not expect (an abort in builds that keep them).
  link->ws().set_option(websocket::stream_base::timeout{2 * kCloseGrace, websocket::stream_base::none(), false});
  try {
    if (!session) {
      session = server.create(Session::Transport::WebSocket, std::move(hs), strand);
      session->attachWebSocket(link);
      link->write(EioPacket::text(EioType::Open, session->openPacketData()));
      server.opened(session);
    } else if (!session->attachCandidate(link)) {
      link->close();
    }
  } catch (...) {
    if (session) session->fault("websocket open");
    else logLine("realtime: websocket open: " + currentExceptionText());
    link->close();
    if (!session) co_return;
  }
  link->startReading(std::move(session));
}

}  // namespace

std::size_t openWebSocketLinks() { return linksAlive.load(); }

bool sameOrigin(std::string_view origin, std::string_view host) {
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.size() != host.size() || rest.empty()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (std::tolower((unsigned char)rest[i]) != std::tolower((unsigned char)host[i])) return false;
  return true;
}

asio::awaitable<int> handleUpgrade(EngineServer& server, beast::tcp_stream stream, BeastRequest req,
                                   const Request& info) {
  unsigned version = req.version();
  auto transport = firstQueryValue(info.query, "transport");
  if (!transport || (*transport != "polling" && *transport != "websocket"))
    co_return co_await refuse(stream, EioError::UnknownTransport, version);
  if (*transport != "websocket") co_return co_await refuse(stream, EioError::BadRequest, version);
  if (server.options().checkOrigin) {
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && !sameOrigin(origin->value(), req[http::field::host]))
      co_return co_await refuse(stream, EioError::Forbidden, version);
  }
  std::shared_ptr<Session> session;
  if (auto sid = firstQueryValue(info.query, "sid")) {
    session = server.find(*sid);
    if (!session) co_return co_await refuse(stream, EioError::UnknownSid, version);
  } else if (firstQueryValue(info.query, "EIO").value_or("") != "4") {
    co_return co_await refuse(stream, EioError::UnsupportedProtocolVersion, version);
  } else if (server.shuttingDown()) {
    co_return co_await refuseWith(stream, 503, "", version);
  }

  // The link runs on the session's strand. The socket itself stays with the
  // loop that accepted it: registering it again with another loop would
  // leave a second reactor record behind for every connection.
  Strand strand = session ? session->strand() : server.newStrand();
  tcp::socket moved = stream.release_socket();
  Handshake hs{info.query, info.peer, {}};
  hs.connectionHold = info.connectionHold;
  // Arguments are bound outside the co_await expression: g++ 12 may destroy
  // by-value temporaries of an awaited call twice.
  auto accept = acceptLink(server, std::move(moved), std::move(req), std::move(session), std::move(hs), strand);
  auto op = asio::co_spawn(strand, std::move(accept), asio::use_awaitable);
  co_await std::move(op);
  co_return 101;
}

}  // namespace velmio::rt
