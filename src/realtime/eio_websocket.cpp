// The WebSocket transport of the engine, on Beast.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <deque>

#include "realtime/eio_upgrade.hpp"

namespace velmio::rt {

namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One WebSocket connection as a session sees it: readLoop hands over what arrives, while write()
// and close() leave the sending to a single writeLoop. The fields have no lock; they rely on all
// work running on the session's strand, which is also the stream's executor.
class BeastWsLink : public WsLink, public std::enable_shared_from_this<BeastWsLink> {
 public:
  BeastWsLink(beast::tcp_stream stream, std::size_t maxPayload) : ws_(std::move(stream)) {
    // A longer message makes the read fail, which ends readLoop and so the link.
    ws_.read_message_max(maxPayload);
    ws_.auto_fragment(false);
  }

  void write(EioPacket p) override {
    if (closing_) return;
    out_.push_back(std::move(p));
    kick();
  }

  // Packets already queued still go out: writeLoop starts the close only once out_ is empty, and
  // write() drops what comes after this call.
  void close() override {
    if (closing_) return;
    closing_ = true;
    kick();
  }

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  // Reads until the peer closes or fails; hands every packet to the session.
  asio::awaitable<void> readLoop(std::shared_ptr<Session> session) {
    beast::flat_buffer buffer;
    while (true) {
      boost::system::error_code ec;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      auto data = buffer.data();
      std::string_view bytes(static_cast<const char*>(data.data()), data.size());
      // Binary frames carry no type character and are always messages; text frames begin with one.
      if (ws_.got_binary()) {
        session->onLinkPacket(this, EioPacket::message(std::make_shared<const std::string>(bytes), true));
      } else if (auto p = decodeTextPacket(bytes)) {
        session->onLinkPacket(this, *p);
      } else {
        session->onLinkError(this);
      }
      // async_read appends to the buffer, so without this the next message would begin with the
      // bytes of this one. The packets hold their own copies by now.
      buffer.consume(buffer.size());
      // Gives memory back after a message over 64 KiB, so a quiet connection does not keep a large
      // buffer; smaller ones are reused.
      if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
    }
    dead_ = true;
    session->onLinkClosed(this);
  }

 private:
  // Beast allows one write at a time on a stream. A loop already running picks up new packets from
  // out_ by itself.
  void kick() {
    if (writing_ || dead_) return;
    writing_ = true;
    // The detached loop holds its own reference, so the link outlives a session that lets go of it
    // during a write.
    asio::co_spawn(ws_.get_executor(), writeLoop(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> writeLoop(std::shared_ptr<BeastWsLink> self) {
    boost::system::error_code ec;
    while (!self->out_.empty() && !ec) {
      // Moved out first, because the buffers below point into this packet and out_ may change
      // while the write is suspended.
      EioPacket p = std::move(self->out_.front());
      self->out_.pop_front();
      self->ws_.binary(p.binary);
      if (p.binary) {
        co_await self->ws_.async_write(asio::buffer(p.payload()), asio::redirect_error(asio::use_awaitable, ec));
      } else {
        char type = static_cast<char>(p.type);
        // Sends the type character and the payload as one message without joining them in memory:
        // a message "hi" leaves as 4hi. Both parts stay in this coroutine's frame until the write
        // completes.
        std::array<asio::const_buffer, 2> bufs{asio::buffer(&type, 1), asio::buffer(p.payload())};
        co_await self->ws_.async_write(bufs, asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    if (ec) {
      self->dead_ = true;
      self->out_.clear();
      // Closing the socket also fails the pending read, so readLoop ends and tells the session.
      beast::get_lowest_layer(self->ws_).close();
    } else if (self->closing_ && !self->closed_) {
      // writing_ is still true during the close handshake, so kick() cannot start a second loop
      // beside it.
      self->closed_ = true;
      co_await self->ws_.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    }
    self->writing_ = false;
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<EioPacket> out_;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool dead_ = false;
};

// Answers a failed handshake with a JSON error over plain HTTP and closes the connection. The
// result is the status chosen, even when the peer has gone and the write fails.
asio::awaitable<int> refuse(beast::tcp_stream& stream, EioError e, unsigned version) {
  http::response<http::string_body> res{http::status(eioErrorStatus(e)), version};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::connection, "close");
  res.body() = eioErrorBody(e);
  res.prepare_payload();
  boost::system::error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.close();
  co_return eioErrorStatus(e);
}

// Runs one accepted WebSocket on the session's strand until it closes.
asio::awaitable<void> runLink(EngineServer& server, beast::tcp_stream stream, BeastRequest req,
                              std::shared_ptr<Session> session, Handshake hs, Strand strand) {
  auto link = std::make_shared<BeastWsLink>(std::move(stream), server.options().maxPayload);
  // The WebSocket stream keeps its own timeouts, and the timer of the TCP stream would interfere
  // with them.
  beast::get_lowest_layer(link->ws()).expires_never();
  // Ten seconds for the opening and closing handshakes, with no idle limit and no WebSocket pings.
  link->ws().set_option(websocket::stream_base::timeout{std::chrono::seconds(10), websocket::stream_base::none(), false});
  boost::system::error_code ec;
  co_await link->ws().async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  // A new session is created only after the accept succeeds, so a failed handshake leaves none
  // behind.
  if (ec) co_return;
  if (!session) {
    session = server.create(Session::Transport::WebSocket, std::move(hs), strand);
    session->attachWebSocket(link);
    // Open is queued before opened() runs, so whatever that call sends comes after it.
    link->write(EioPacket::text(EioType::Open, session->openPacketData()));
    server.opened(session);
  } else if (!session->attachCandidate(link)) {
    link->close();
  }
  // Arguments are bound outside the co_await expression: g++ 12 may destroy
  // by-value temporaries of an awaited call twice.
  auto reading = link->readLoop(session);
  co_await std::move(reading);
}

}  // namespace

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
  // "polling" is a known transport but not one to upgrade to, so it gets BadRequest while other
  // names get UnknownTransport.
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
  // With a sid the connection joins an existing session; without one it opens a new session and
  // must ask for protocol version 4.
  if (auto sid = firstQueryValue(info.query, "sid")) {
    session = server.find(*sid);
    if (!session) co_return co_await refuse(stream, EioError::UnknownSid, version);
  } else if (firstQueryValue(info.query, "EIO").value_or("") != "4") {
    co_return co_await refuse(stream, EioError::UnsupportedProtocolVersion, version);
  }

  // Move the connection onto the session's strand: every operation on the
  // WebSocket then runs there, whichever I/O thread completes it.
  Strand strand = session ? session->strand() : server.newStrand();
  boost::system::error_code ec;
  auto& sock = stream.socket();
  // Read before release(), since the old socket has no endpoint to ask afterwards.
  auto protocol = sock.local_endpoint(ec).protocol();
  if (ec) co_return 400;
  // release() gives up the native handle without closing it, and the new socket adopts it with the
  // strand as its executor.
  tcp::socket moved(strand, protocol, sock.release(ec));
  if (ec) co_return 400;
  Handshake hs{info.query, info.peer};
  auto link = runLink(server, beast::tcp_stream(std::move(moved)), std::move(req), std::move(session),
                      std::move(hs), strand);
  // Waits for the link to end, so 101 is returned when the connection is over and not at the
  // upgrade.
  auto op = asio::co_spawn(strand, std::move(link), asio::use_awaitable);
  co_await std::move(op);
  co_return 101;
}

}  // namespace velmio::rt
