#pragma once
// One Engine.IO session: its transport (long-polling or WebSocket), the
// upgrade from one to the other, heartbeats and the packets waiting to go out.
//
// Every member runs on the session's strand; the public "any thread" calls
// post there.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/engine/eio_options.hpp"
#include "base/exception_text.hpp"
#include "realtime/engine/eio_packet.hpp"
#include "realtime/engine/ws_link.hpp"

namespace velmio::rt {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

class EngineServer;

// What the handshake request carried.
struct Handshake {
  std::string query;  // raw query string, without '?'
  std::string peer;   // "ip:port"
  std::shared_ptr<void> connectionHold;  // see Request::connectionHold
};

// Outcome of a long-polling request, turned into an HTTP reply by the server.
struct PollOutcome {
  int status = 200;
  int errorCode = -1;  // Engine.IO error code when status is not 200
  std::string body;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Transport { Polling, WebSocket };
  struct Listener {
    std::function<void(const EioPacket&)> onMessage;
    std::function<void(const std::string& reason)> onClose;
  };

  Session(EngineServer& server, std::string id, Strand strand, Transport t, Handshake hs);

  const std::string& id() const { return id_; }
  const Strand& strand() const { return strand_; }
  const Handshake& handshake() const { return handshake_; }

  // Any thread.
  void send(EioPacket p);
  void send(std::vector<EioPacket> ps);
  // Closes the session from the server side, with the close packet: the
  // client sees its transport close and reconnects.
  void close(std::string reason = "forced close");

  // Strand only.
  void setListener(Listener l) { listener_ = std::move(l); }
  bool closed() const { return closed_; }
  // Queues a packet; a session whose queue would pass the caps of the
  // engine's options is closed instead ("send queue overflow").
  void sendNow(EioPacket p);
  void closeNow(const std::string& reason, bool sendClosePacket);
  // Runs f; an exception escaping it is logged (once for the session) and
  // closes the session. Every entry from the event loop into the session's
  // work (requests, WebSocket reads, timers, posted calls) goes through it,
  // so nothing a client sends can end the process.
  template <class F>
  void guarded(const char* where, F&& f) noexcept {
    try {
      f();
    } catch (...) {
      fault(where);
    }
  }
  // The catch side of guarded, for callers with their own try block.
  void fault(const char* where) noexcept;
  void start();  // starts the heartbeat
  std::string openPacketData() const;

  // Long-polling requests (strand coroutines).
  asio::awaitable<PollOutcome> poll();
  // body is a payload that validPayload accepted, or nullopt for a
  // malformed one; it must stay alive until the coroutine ends.
  asio::awaitable<PollOutcome> post(std::optional<std::string_view> body);
  // Handshake by long-polling: the open packet and anything queued since.
  std::string takeHandshakeBody();

  // WebSocket links.
  void attachWebSocket(std::shared_ptr<WsLink> link);  // session opened over WebSocket
  bool attachCandidate(std::shared_ptr<WsLink> link);  // upgrade attempt
  void onLinkPacket(WsLink* link, const EioPacket& p);
  void onLinkError(WsLink* link);  // malformed packet
  void onLinkClosed(WsLink* link);

 private:
  void onPacket(const EioPacket& p);
  void overflow();
  void onCandidatePacket(const EioPacket& p);
  void dropCandidate();
  void schedulePing();
  void awaitPong();
  void wakePoll();
  asio::awaitable<void> waitForPackets();
  std::string takePollBody();

  EngineServer& server_;
  std::string id_;
  Strand strand_;
  Transport transport_;
  Handshake handshake_;
  Listener listener_;
  bool closed_ = false;
  bool faulted_ = false;  // an exception was logged

  std::vector<EioPacket> queue_;  // long-polling: waiting for the next GET
  std::size_t queueBytes_ = 0;    // their data
  asio::steady_timer* pollWaiter_ = nullptr;
  bool pollActive_ = false;

  std::shared_ptr<WsLink> ws_;
  std::shared_ptr<WsLink> candidate_;
  bool probed_ = false;
  bool closeOnUpgrade_ = false;  // closed while the client was switching to candidate_
  std::unique_ptr<asio::steady_timer> upgradeTimer_;

  asio::steady_timer heartbeat_;
  unsigned heartbeatGen_ = 0;
  bool awaitingPong_ = false;  // a ping went out and its pong has not come
};

}  // namespace velmio::rt
