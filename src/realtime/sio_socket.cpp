/*
 * Represents one client in one namespace: it sends events, joins rooms, runs the handlers of
 * incoming events and closes. Sending and disconnect are posted to the session's strand, while
 * onEvent and onClose run directly and use the handler tables without a lock, so they belong on
 * that strand. Once the namespace's leaveAll has set gone_, posted packets are dropped and joins
 * refused.
 */
#include "realtime/sio_client.hpp"

#include <boost/asio/post.hpp>

namespace velmio::rt {

SioSocket::SioSocket(SioNamespace& nsp, std::shared_ptr<SioClient> client, std::string id, SioValue auth)
    : nsp_(nsp), client_(std::move(client)), id_(std::move(id)), auth_(std::move(auth)) {}

const Handshake& SioSocket::handshake() const { return client_->session().handshake(); }
const Strand& SioSocket::strand() const { return client_->session().strand(); }

bool SioSocket::connected() const { return !gone_.load(); }

void SioSocket::emit(const std::string& event, SioValue args) { deliver(nsp_.encodeEvent(event, std::move(args))); }

void SioSocket::deliver(std::shared_ptr<const std::vector<EioPacket>> packets) {
  asio::post(strand(), [self = shared_from_this(), packets = std::move(packets)] {
    // Tested when the posted work runs, since the socket may have closed after the call.
    if (!self->connected()) return;
    for (const auto& p : *packets) self->client_->session().sendNow(p);
  });
}

void SioSocket::join(const std::string& room) { nsp_.join(*this, room); }
void SioSocket::leave(const std::string& room) { nsp_.leave(*this, room); }

void SioSocket::disconnect() {
  asio::post(strand(), [self = shared_from_this()] {
    if (!self->connected()) return;
    self->client_->sendPacket(SioType::Disconnect, self->nsp_.name(), std::nullopt, nullptr);
    // This drops the client's reference; self keeps the socket alive for onClose.
    self->client_->removeSocket(self->nsp_.name());
    self->onClose("server namespace disconnect");
  });
}

void SioSocket::onEvent(SioValue data, std::optional<std::uint64_t> ackId) {
  // A numeric name is looked up by its JSON text, so event 7 finds the handler stored under "7".
  std::string name = data[0].is_string() ? data[0].get<std::string>() : data[0].dump();
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  data.erase(0);
  AckFn ack;
  if (ackId) {
    // Copies of the ack share done, so a second call sends nothing, and the weak pointer lets a
    // kept ack outlive the socket.
    ack = [weak = weak_from_this(), id = *ackId, done = std::make_shared<bool>(false)](SioValue args) {
      auto self = weak.lock();
      if (!self || *done) return;
      *done = true;
      if (!args.is_array()) args = SioValue::array({std::move(args)});
      auto packets = std::make_shared<const std::vector<EioPacket>>(
          toEnginePackets(encodeSioPacket(SioType::Ack, self->nsp_.name(), id, &args)));
      self->deliver(std::move(packets));
    };
  }
  auto handler = it->second;  // the handler may replace itself
  handler(shared_from_this(), std::move(data), std::move(ack));
}

void SioSocket::onClose(const std::string& reason) {
  if (gone_.load()) return;
  nsp_.leaveAll(*this);
  // Moved out first, so that a handler changing onDisconnect_ cannot disturb the loop below.
  auto handlers = std::move(onDisconnect_);
  onDisconnect_.clear();
  handlers_.clear();
  for (auto& h : handlers) h(reason);
}

}  // namespace velmio::rt
