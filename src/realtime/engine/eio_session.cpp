#include "realtime/engine/eio_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>


#include <cstdlib>
#include <exception>

#include "base/event_counters.hpp"
#include "base/log.hpp"
#include "realtime/engine/eio_server.hpp"

namespace velmio::rt {

namespace {

// The metrics page's count of open sessions on this transport.
std::atomic<std::int64_t>& sessionsOf(Session::Transport t) {
  return t == Session::Transport::Polling ? eventCounters().pollingSessions : eventCounters().websocketSessions;
}

}  // namespace

Session::Session(EngineServer& server, std::string id, Strand strand, Transport t, Handshake hs)
    : server_(server),
      id_(std::move(id)),
      strand_(std::move(strand)),
      transport_(t),
      handshake_(std::move(hs)),
      heartbeat_(strand_) {
  bump(sessionsOf(transport_));
}

void Session::send(EioPacket p) {
  asio::post(strand_, [self = shared_from_this(), p = std::move(p)]() mutable {
    self->guarded("send", [&] { self->sendNow(std::move(p)); });
  });
}

void Session::send(std::vector<EioPacket> ps) {
  asio::post(strand_, [self = shared_from_this(), ps = std::move(ps)]() mutable {
    self->guarded("send", [&] {
      for (auto& p : ps) self->sendNow(std::move(p));
    });
  });
}

void Session::close(std::string reason) {
  asio::post(strand_, [self = shared_from_this(), reason = std::move(reason)] {
    self->guarded("close", [&] { self->closeNow(reason, true); });
  });
}

void Session::fault(const char* where) noexcept {
  try {
    std::string what = currentExceptionText();
    if (!faulted_) {
      faulted_ = true;
      logLine("realtime: session " + id_ + ": " + where + ": " + what + "; the session is closed");
    }
  } catch (...) {
  }
  try {
    closeNow("internal error", true);
  } catch (...) {
    // closed_ is set before anything in closeNow can throw: the session is
    // out of the registry or on its way there, and takes no more packets.
  }
}

std::string Session::openPacketData() const {
  const auto& o = server_.options();
  std::string s = "{\"sid\":\"" + id_ + "\",\"upgrades\":";
  s += transport_ == Transport::Polling ? "[\"websocket\"]" : "[]";
  s += ",\"pingInterval\":" + std::to_string(o.pingInterval.count());
  s += ",\"pingTimeout\":" + std::to_string(o.pingTimeout.count());
  s += ",\"maxPayload\":" + std::to_string(o.maxPayload) + "}";
  return s;
}

void Session::start() { schedulePing(); }

void Session::sendNow(EioPacket p) {
  if (closed_) return;
  const auto& o = server_.options();
  std::size_t bytes = p.payload().size();
  bool ws = transport_ == Transport::WebSocket;
  std::size_t queued = ws ? ws_->queuedPackets() : queue_.size();
  std::size_t queuedBytes = ws ? ws_->queuedBytes() : queueBytes_;
  if (queued + 1 > o.maxQueuedPackets || queuedBytes + bytes > o.maxQueuedBytes) return overflow();
  if (ws) {
    ws_->write(std::move(p));
    return;
  }
  queueBytes_ += bytes;
  queue_.push_back(std::move(p));
  wakePoll();
}

// The client takes its packets slower than they come (or not at all): what
// it has not taken is dropped, and the session ends as on a ping timeout.
void Session::overflow() {
  queue_.clear();
  queueBytes_ = 0;
  if (ws_) ws_->discard();
  closeNow("send queue overflow", true);
}

void Session::wakePoll() {
  if (pollWaiter_) pollWaiter_->cancel();
}

void Session::closeNow(const std::string& reason, bool sendClosePacket) {
  if (closed_) return;
  closed_ = true;
  bump(sessionsOf(transport_), -1);
  ++heartbeatGen_;
  heartbeat_.cancel();
  // A client whose probe was answered stops polling until it has sent the
  // upgrade packet, and takes the loss of the new WebSocket before that as
  // a failed upgrade only: it would sit silent until its ping timeout. The
  // close then goes over the new WebSocket once the upgrade packet comes
  // (within the upgrade timeout, past which the link is dropped).
  if (candidate_ && probed_ && sendClosePacket) closeOnUpgrade_ = true;
  else dropCandidate();
  if (transport_ == Transport::WebSocket) {
    if (ws_) {
      if (sendClosePacket) ws_->write(EioPacket::text(EioType::Close));
      ws_->close();
    }
  } else {
    // A waiting poll ends with the close packet, or with a noop when the
    // client itself asked to close.
    if (sendClosePacket) queue_.push_back(EioPacket::text(EioType::Close));
    wakePoll();
  }
  server_.remove(id_);
  auto listener = std::move(listener_);
  listener_ = {};
  if (listener.onClose) listener.onClose(reason);
}

asio::awaitable<void> Session::waitForPackets() {
  asio::steady_timer waiter(strand_, asio::steady_timer::time_point::max());
  pollActive_ = true;
  pollWaiter_ = &waiter;
  boost::system::error_code ec;
  co_await waiter.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  pollWaiter_ = nullptr;
  pollActive_ = false;
}

std::string Session::takePollBody() {
  std::vector<EioPacket> out;
  if (transport_ == Transport::Polling) {
    out.swap(queue_);
    queueBytes_ = 0;
  }
  if (out.empty()) out.push_back(EioPacket::text(EioType::Noop));
  return encodePayload(out);
}

asio::awaitable<PollOutcome> Session::poll() {
  auto self = shared_from_this();  // the session outlives the wait even once it is closed
  PollOutcome outcome{400, int(EioError::BadRequest), {}};
  if (closed_) {
    outcome.errorCode = int(EioError::UnknownSid);
  } else if (transport_ != Transport::Polling) {
    // already upgraded
  } else if (pollActive_) {
    // Two concurrent polls: the client is broken; end the session.
    guarded("poll", [&] { closeNow("transport error", true); });
  } else {
    if (queue_.empty() && !probed_) co_await waitForPackets();
    try {
      outcome.body = takePollBody();
      outcome.status = 200;
      outcome.errorCode = -1;
    } catch (...) {
      fault("poll");
    }
  }
  co_return outcome;
}

// The packets are decoded one at a time as they are handled: a body of
// half a million pings holds one of them at a time, not half a million.
asio::awaitable<PollOutcome> Session::post(std::optional<std::string_view> body) {
  auto self = shared_from_this();
  if (closed_) co_return PollOutcome{400, int(EioError::UnknownSid), {}};
  if (transport_ != Transport::Polling) co_return PollOutcome{400, int(EioError::BadRequest), {}};
  if (!body) {
    guarded("post", [&] { closeNow("parse error", true); });
    co_return PollOutcome{400, int(EioError::BadRequest), {}};
  }
  guarded("post", [&] {
    PayloadReader reader(*body);
    while (!closed_) {
      auto p = reader.next();
      if (!p) break;
      onPacket(*p);
    }
  });
  co_return PollOutcome{200, -1, "ok"};
}

std::string Session::takeHandshakeBody() {
  std::vector<EioPacket> out;
  out.push_back(EioPacket::text(EioType::Open, openPacketData()));
  for (auto& p : queue_) out.push_back(std::move(p));
  queue_.clear();
  queueBytes_ = 0;
  return encodePayload(out);
}

void Session::onPacket(const EioPacket& p) {
  switch (p.type) {
    case EioType::Ping:
      sendNow(EioPacket::text(EioType::Pong, p.payload()));
      break;
    case EioType::Pong:
      // Only the pong a ping waits for restarts the heartbeat: restarting
      // the timer for every pong of a body of half a million would queue a
      // cancelled wait for each.
      if (awaitingPong_) schedulePing();
      break;
    case EioType::Message:
      if (listener_.onMessage) listener_.onMessage(p);
      break;
    case EioType::Close:
      closeNow("client close", false);
      break;
    default:
      break;
  }
}

void Session::schedulePing() {
  awaitingPong_ = false;
  unsigned gen = ++heartbeatGen_;
  heartbeat_.expires_after(server_.options().pingInterval);
  heartbeat_.async_wait([self = shared_from_this(), gen](boost::system::error_code ec) {
    if (ec || gen != self->heartbeatGen_ || self->closed_) return;
    self->guarded("ping", [&] {
      self->sendNow(EioPacket::text(EioType::Ping));
      if (!self->closed_) self->awaitPong();
    });
  });
}

void Session::awaitPong() {
  awaitingPong_ = true;
  unsigned gen = ++heartbeatGen_;
  heartbeat_.expires_after(server_.options().pingTimeout);
  heartbeat_.async_wait([self = shared_from_this(), gen](boost::system::error_code ec) {
    if (ec || gen != self->heartbeatGen_) return;
    self->guarded("ping timeout", [&] { self->closeNow("ping timeout", true); });
  });
}

void Session::attachWebSocket(std::shared_ptr<WsLink> link) { ws_ = std::move(link); }

bool Session::attachCandidate(std::shared_ptr<WsLink> link) {
  if (closed_ || transport_ != Transport::Polling || candidate_) return false;
  candidate_ = std::move(link);
  upgradeTimer_ = std::make_unique<asio::steady_timer>(strand_, server_.options().upgradeTimeout);
  upgradeTimer_->async_wait([self = shared_from_this(), link = candidate_.get()](boost::system::error_code ec) {
    if (!ec && self->candidate_.get() == link) self->guarded("upgrade timeout", [&] { self->dropCandidate(); });
  });
  return true;
}

void Session::dropCandidate() {
  if (upgradeTimer_) upgradeTimer_->cancel();
  if (candidate_) candidate_->close();
  candidate_.reset();
  probed_ = false;
}

void Session::onCandidatePacket(const EioPacket& p) {
  if (p.type == EioType::Ping && p.payload() == "probe" && !probed_) {
    candidate_->write(EioPacket::text(EioType::Pong, "probe"));
    probed_ = true;
    wakePoll();  // ends the waiting poll with a noop so the client can pause polling
  } else if (p.type == EioType::Upgrade && probed_) {
    if (upgradeTimer_) upgradeTimer_->cancel();
    bump(sessionsOf(transport_), -1);
    transport_ = Transport::WebSocket;
    bump(sessionsOf(transport_));
    ws_ = std::move(candidate_);
    candidate_.reset();
    probed_ = false;
    for (auto& q : queue_) ws_->write(std::move(q));
    queue_.clear();
    queueBytes_ = 0;
    wakePoll();
  } else {
    dropCandidate();
  }
}

void Session::onLinkPacket(WsLink* link, const EioPacket& p) {
  if (closed_) {
    if (closeOnUpgrade_ && link == candidate_.get() && p.type == EioType::Upgrade) {
      candidate_->write(EioPacket::text(EioType::Close));
      dropCandidate();
    }
    return;
  }
  if (link == ws_.get()) onPacket(p);
  else if (link == candidate_.get()) onCandidatePacket(p);
}

void Session::onLinkError(WsLink* link) {
  if (closed_) return;
  if (link == ws_.get()) closeNow("parse error", false);
  else if (link == candidate_.get()) dropCandidate();
}

void Session::onLinkClosed(WsLink* link) {
  if (closed_) return;
  if (link == ws_.get()) closeNow("transport close", false);
  else if (link == candidate_.get()) {
    candidate_.reset();
    probed_ = false;
    if (upgradeTimer_) upgradeTimer_->cancel();
  }
}

}  // namespace velmio::rt
