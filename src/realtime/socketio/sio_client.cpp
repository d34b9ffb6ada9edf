/*
 * Runs the Socket.IO protocol for one Engine.IO session. Incoming packets enter through onMessage,
 * which joins a binary packet with its parts and passes complete ones to dispatch; that opens,
 * closes or feeds the socket of the packet's namespace. sockets_ holds at most one socket per
 * namespace. A malformed packet closes the whole session, not just one namespace.
 */
#include "realtime/socketio/sio_client.hpp"

namespace velmio::rt {

// The timer reads the member session_, because the parameter has been moved from by then; session_
// must therefore stay declared before connectTimer_.
SioClient::SioClient(SioServer& server, std::shared_ptr<Session> session)
    : server_(server), session_(std::move(session)), connectTimer_(session_->strand()) {}

void SioClient::start() {
  connectTimer_.expires_after(server_.options().connectTimeout);
  connectTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // Cancelling arrives too late once the expiry is already queued, so sockets_ is tested as well
    // as ec.
    if (ec || !self->sockets_.empty()) return;
    self->session_->guarded("connect timeout", [&] { self->session_->closeNow("connect timeout", true); });
  });
}

void SioClient::fail() { session_->closeNow("parse error", true); }

// A packet announcing more binary parts than the options allow, or whose
// parts pass their byte cap, is a parse error: the connection is closed
// before more of it is held.
void SioClient::onMessage(const EioPacket& p) {
  const SioOptions& o = server_.options();
  if (pending_) {
    // Parts must follow their packet directly; text in between is an error.
    if (!p.binary) return fail();
    partBytes_ += p.payload().size();
    if (partBytes_ > o.maxAttachmentBytes) return fail();
    parts_.push_back(p.payload());
    // With two attachments announced, the first part returns here and the second goes on to fill
    // the placeholders.
    if (parts_.size() < std::size_t(pending_->attachments)) return;
    SioPacket packet = std::move(*pending_);
    pending_.reset();
    auto parts = std::move(parts_);
    parts_.clear();
    partBytes_ = 0;
    if (!packet.data || !fillPlaceholders(*packet.data, parts)) return fail();
    return dispatch(std::move(packet));
  }
  if (p.binary) return fail();
  auto packet = parseSioPacket(p.payload());
  if (!packet) return fail();
  if (packet->attachments > 0) {
    if (std::size_t(packet->attachments) > o.maxAttachments) return fail();
    pending_ = std::move(*packet);
    return;
  }
  dispatch(std::move(*packet));
}

void SioClient::dispatch(SioPacket p) {
  switch (p.type) {
    case SioType::Connect:
      connect(p.nsp, std::move(p.data));
      break;
    case SioType::Disconnect:
      if (auto it = sockets_.find(p.nsp); it != sockets_.end()) {
        auto socket = it->second;
        sockets_.erase(it);
        socket->onClose("client namespace disconnect");
      }
      break;
    case SioType::Event:
    case SioType::BinaryEvent:
      if (auto it = sockets_.find(p.nsp); it != sockets_.end()) {
        auto socket = it->second;  // the handler may disconnect it
        // p.data is present here, since the parser refuses events without an argument array.
        socket->onEvent(std::move(*p.data), p.id);
      }
      break;
    default:
      // Acks (the server asks for none) and connect errors from a client are ignored.
      break;
  }
}

void SioClient::connect(const std::string& nsp, std::optional<SioValue> auth) {
  SioNamespace* ns = server_.find(nsp);
  if (!ns) {
    SioValue err = {{"message", "Invalid namespace"}};
    sendPacket(SioType::ConnectError, nsp, std::nullopt, &err);
    return;
  }
  // A repeated Connect to a namespace already joined is ignored without a reply.
  if (sockets_.count(nsp)) return;
  auto socket = std::make_shared<SioSocket>(*ns, shared_from_this(), randomId(),
                                            auth ? std::move(*auth) : SioValue::object());
  sockets_.emplace(nsp, socket);
  connectTimer_.cancel();
  SioValue hello = {{"sid", socket->id()}};
  // Sent before the connection handler runs, so events emitted there follow the Connect packet.
  sendPacket(SioType::Connect, nsp, std::nullopt, &hello);
  ns->connected(socket);
}

void SioClient::sendPacket(SioType type, const std::string& nsp, std::optional<std::uint64_t> id, const SioValue* data) {
  for (auto& p : toEnginePackets(encodeSioPacket(type, nsp, id, data))) session_->sendNow(std::move(p));
}

void SioClient::removeSocket(const std::string& nsp) { sockets_.erase(nsp); }

void SioClient::onClose(const std::string& reason) {
  connectTimer_.cancel();
  // The loop walks a local map, so changes to sockets_ cannot invalidate its iterators. Emptying
  // the member also breaks the ownership cycle between the client and its sockets.
  auto sockets = std::move(sockets_);
  sockets_.clear();
  for (auto& [name, socket] : sockets) socket->onClose(reason);
  pending_.reset();
  parts_.clear();
  partBytes_ = 0;
}

}  // namespace velmio::rt
