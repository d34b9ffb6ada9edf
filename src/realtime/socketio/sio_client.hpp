#pragma once
// The Socket.IO side of one Engine.IO session: its namespace sockets, the
// packet waiting for binary parts, and the namespace connect timeout.
#include <boost/asio/steady_timer.hpp>
#include <map>

#include "realtime/socketio/sio_server.hpp"

namespace velmio::rt {

class SioClient : public std::enable_shared_from_this<SioClient> {
 public:
  SioClient(SioServer& server, std::shared_ptr<Session> session);

  Session& session() { return *session_; }
  const std::shared_ptr<Session>& sessionPtr() const { return session_; }

  // Strand only.
  void start();
  void onMessage(const EioPacket& p);
  void onClose(const std::string& reason);
  void sendPacket(SioType type, const std::string& nsp, std::optional<std::uint64_t> id, const SioValue* data);
  void removeSocket(const std::string& nsp);

 private:
  void dispatch(SioPacket p);
  void connect(const std::string& nsp, std::optional<SioValue> auth);
  void fail();

  SioServer& server_;
  std::shared_ptr<Session> session_;
  std::map<std::string, SocketPtr> sockets_;
  std::optional<SioPacket> pending_;
  std::vector<std::string> parts_;
  std::size_t partBytes_ = 0;  // of parts_
  asio::steady_timer connectTimer_;
};

}  // namespace velmio::rt
