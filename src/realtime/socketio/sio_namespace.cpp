/*
 * Keeps a server's namespaces and their rooms, and fans events out to room members. Each new
 * engine session gets a SioClient as its listener. emitToRoom hands the event to the relay, if one
 * is set, then encodes it once and posts the same packets to each local member. Membership is
 * recorded both in the namespace and in the socket, and the two change together under roomsMutex_.
 * The namespace map has no lock, so namespaces and relay belong to set-up.
 */
#include <algorithm>

#include "realtime/socketio/sio_client.hpp"

namespace velmio::rt {

std::vector<EioPacket> toEnginePackets(EncodedSio encoded) {
  std::vector<EioPacket> out;
  out.reserve(1 + encoded.attachments.size());
  // The text must precede its binary parts; SioClient::onMessage relies on the same order for
  // incoming packets.
  out.push_back(EioPacket::message(std::make_shared<const std::string>(std::move(encoded.text)), false));
  for (auto& a : encoded.attachments)
    out.push_back(EioPacket::message(std::make_shared<const std::string>(std::move(a)), true));
  return out;
}

std::shared_ptr<const std::vector<EioPacket>> SioNamespace::encodeEvent(const std::string& event, SioValue args) {
  SioValue data = SioValue::array();
  data.push_back(event);
  // An array is spread into the event: "msg" with [1,2] gives ["msg",1,2].
  if (args.is_array())
    for (auto& a : args) data.push_back(std::move(a));
  else
    data.push_back(std::move(args));
  return std::make_shared<const std::vector<EioPacket>>(
      toEnginePackets(encodeSioPacket(SioType::Event, name_, std::nullopt, &data)));
}

void SioNamespace::emitToRoom(const std::string& room, const std::string& event, SioValue args) {
  // Events received from another process must go to emitToLocalRoom instead, or they would be
  // relayed again.
  if (relay_) relay_(name_, room, event, args);
  emitToLocalRoom(room, event, std::move(args));
}

void SioNamespace::emitToLocalRoom(const std::string& room, const std::string& event, SioValue args) {
  std::vector<SocketPtr> targets;
  {
    // The lock covers only the collecting of strong references, so encoding and delivery do not
    // hold up joins and leaves.
    std::lock_guard lock(roomsMutex_);
    auto it = rooms_.find(room);
    if (it == rooms_.end()) return;
    targets.reserve(it->second.size());
    for (auto& [raw, weak] : it->second)
      if (auto s = weak.lock()) targets.push_back(std::move(s));
  }
  if (targets.empty()) return;
  auto packets = encodeEvent(event, std::move(args));
  for (auto& s : targets) s->deliver(packets);
}

std::size_t SioNamespace::roomSize(const std::string& room) {
  std::lock_guard lock(roomsMutex_);
  auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second.size();
}

void SioNamespace::connected(const SocketPtr& s) {
  if (onConnection_) onConnection_(s);
}

void SioNamespace::join(SioSocket& s, const std::string& room) {
  std::lock_guard lock(roomsMutex_);
  // leaveAll sets gone_ under this same lock, so a join racing with a close is either undone there
  // or refused here.
  if (s.gone_) return;
  auto& members = rooms_[room];
  // A repeated join changes neither side, which keeps one list entry per membership for leave to
  // erase.
  if (members.emplace(&s, s.weak_from_this()).second) s.rooms_.push_back(room);
}

void SioNamespace::leave(SioSocket& s, const std::string& room) {
  std::lock_guard lock(roomsMutex_);
  auto it = rooms_.find(room);
  if (it == rooms_.end() || !it->second.erase(&s)) return;
  if (it->second.empty()) rooms_.erase(it);
  s.rooms_.erase(std::find(s.rooms_.begin(), s.rooms_.end(), room));
}

void SioNamespace::leaveAll(SioSocket& s) {
  std::lock_guard lock(roomsMutex_);
  s.gone_ = true;
  for (const auto& room : s.rooms_) {
    auto it = rooms_.find(room);
    if (it == rooms_.end()) continue;
    it->second.erase(&s);
    if (it->second.empty()) rooms_.erase(it);
  }
  s.rooms_.clear();
}

SioServer::SioServer(EngineServer& engine, SioOptions options) : engine_(engine), options_(options) {
  engine_.onSession([this](const std::shared_ptr<Session>& session) {
    auto client = std::make_shared<SioClient>(*this, session);
    session->setListener({[client](const EioPacket& p) { client->onMessage(p); },
                          [client](const std::string& reason) { client->onClose(reason); }});
    client->start();
  });
}

SioNamespace& SioServer::of(const std::string& name) {
  auto& slot = namespaces_[name];
  // Later calls with the same name return the same object, whose address stays fixed as the map
  // grows.
  if (!slot) slot = std::make_unique<SioNamespace>(*this, name);
  return *slot;
}

void SioServer::setRoomRelay(const RoomRelay& relay) {
  // Only namespaces that exist now are reached, so create them through of first.
  for (auto& [name, nsp] : namespaces_) nsp->relay_ = relay;
}

SioNamespace* SioServer::find(const std::string& name) {
  auto it = namespaces_.find(name);
  return it == namespaces_.end() ? nullptr : it->second.get();
}

}  // namespace velmio::rt
