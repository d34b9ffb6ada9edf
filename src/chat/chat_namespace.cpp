// The /chat namespace on top of the realtime engine.
//
// The events of one connection run one at a time, in the order they came
// (SioSocket::runInOrder): a join is in effect before the messages sent
// after it are handled, and a connection holds at most one database lookup
// at a time. A connection with more events waiting than the realtime caps
// allow is closed.
#include "chat/chat_namespace.hpp"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "auth/rights.hpp"
#include "auth/rights_refresh.hpp"
#include "auth/token.hpp"
#include "base/event_counters.hpp"
#include "json/json_read.hpp"
#include "base/log.hpp"
#include "chat/chat_access.hpp"
#include "chat/chat_message.hpp"
#include "realtime/socketio/json_arg.hpp"

namespace velmio {

namespace {

namespace asio = boost::asio;

struct JoinPayload {
  std::string bookingId;
};

struct MessagePayload {
  std::string bookingId;
  std::string senderId;
  std::string text;
};

// Decodes the first event argument as a request body would be decoded;
// whatever cannot be decoded stays empty.
template <class R>
R decodeArg(const rt::SioValue& args, const Fields<R>& fields) {
  R out{};
  if (!args.is_array() || args.empty()) return out;
  std::string error;
  if (auto doc = parseObjectBody(jsonArg(args[0]), error, takenBy(fields))) decodeRecord(*doc, out, fields);
  return out;
}

// What the connection proved with its handshake token.
struct ChatConnection {
  std::optional<JwtClaims> claims;
  // The handshake token, unless its user has since been suspended, deleted or
  // (for an ADMIN token) demoted: each event checks again.
  const JwtClaims* current() const {
    return claims && processRights().admits(*claims) ? &*claims : nullptr;
  }
};

// The connections that proved a user with their token. After each rights
// refresh, those whose user has lost the rights the token claims are closed,
// so they stop receiving that user's notifications and booking messages.
class SignedInConnections {
 public:
  void add(const rt::SocketPtr& socket, std::shared_ptr<ChatConnection> conn) {
    std::lock_guard lock(mutex_);
    live_[socket.get()] = Entry{socket, std::move(conn)};
  }
  void remove(const rt::SioSocket* socket) {
    std::lock_guard lock(mutex_);
    live_.erase(socket);
  }
  void dropRevoked() {
    std::vector<rt::SocketPtr> revoked;
    {
      std::lock_guard lock(mutex_);
      for (auto it = live_.begin(); it != live_.end();) {
        auto socket = it->second.socket.lock();
        if (!socket) {
          it = live_.erase(it);
          continue;
        }
        if (!it->second.conn->current()) revoked.push_back(std::move(socket));
        ++it;
      }
    }
    for (auto& socket : revoked) socket->disconnect();
  }

 private:
  struct Entry {
    std::weak_ptr<rt::SioSocket> socket;
    std::shared_ptr<ChatConnection> conn;
  };
  std::mutex mutex_;
  std::unordered_map<const rt::SioSocket*, Entry> live_;
};

SignedInConnections& signedInConnections() {
  static SignedInConnections connections;
  return connections;
}

void onJoinBooking(App& app, const std::shared_ptr<ChatConnection>& conn, const rt::SocketPtr& socket,
                   const rt::SioValue& args) {
  static const Fields<JoinPayload> fields = {field("bookingId", &JoinPayload::bookingId)};
  auto payload = decodeArg(args, fields);
  if (payload.bookingId.empty() || !conn->current()) return bump(eventCounters().bookingJoinsRefused);
  std::size_t bytes = payload.bookingId.size();
  socket->runInOrder(bytes, [&app, conn, socket, bookingId = std::move(payload.bookingId)]() -> asio::awaitable<void> {
    const JwtClaims* claims = conn->current();
    if (claims && co_await mayUseBookingChat(app, *claims, bookingId))
      socket->join("booking:" + bookingId);
    else
      bump(eventCounters().bookingJoinsRefused);
  });
}

void onSendMessage(App& app, const std::shared_ptr<ChatConnection>& conn, const rt::SocketPtr& socket,
                   const rt::SioValue& args) {
  static const Fields<MessagePayload> fields = {field("bookingId", &MessagePayload::bookingId),
                                                field("senderId", &MessagePayload::senderId),
                                                field("text", &MessagePayload::text)};
  auto m = decodeArg(args, fields);
  if (!conn->current() || m.senderId != conn->claims->sub) return;
  std::size_t bytes = m.bookingId.size() + m.senderId.size() + m.text.size();
  socket->runInOrder(bytes, [&app, conn, socket, m = std::move(m)]() -> asio::awaitable<void> {
    const JwtClaims* claims = conn->current();
    if (!claims || !co_await mayUseBookingChat(app, *claims, m.bookingId)) co_return;
    auto stored = co_await insertChatMessage(app, m.bookingId, m.senderId, m.text);
    if (stored.error) {
      logLine("chat_ws: insert error: " + stored.error->text);
      co_return;
    }
    rt::SioValue message = rt::toSioValue(stored.message);
    socket->nsp().emitToRoom("booking:" + m.bookingId, "new:message", rt::SioValue::array({message}));
    socket->emit("new:message", rt::SioValue::array({std::move(message)}));
  });
}

// A credential of the handshake: the first value of the query parameter, or,
// when the query gives none, the member of that name in the auth object the
// client sent with its connect to the namespace. A member counts when it is a
// text or a list whose first element is a text. Absent counts as empty.
std::string handshakeParam(const rt::SocketPtr& socket, const std::string& name) {
  std::string fromQuery = rt::firstQueryValue(socket->handshake().query, name).value_or("");
  if (!fromQuery.empty()) return fromQuery;
  const rt::SioValue& auth = socket->auth();
  if (!auth.is_object()) return "";
  auto it = auth.find(name);
  if (it == auth.end()) return "";
  const rt::SioValue* v = &*it;
  if (v->is_array()) v = v->empty() ? nullptr : &v->front();
  return v && v->is_string() ? v->get<std::string>() : "";
}

}  // namespace

void registerChatNamespace(App& app, rt::SioServer& server) {
  onRightsRefreshed([] { signedInConnections().dropRevoked(); });
  server.of("/chat").onConnection([&app](const rt::SocketPtr& socket) {
    auto conn = std::make_shared<ChatConnection>();
    std::string token = handshakeParam(socket, "token");
    if (!token.empty()) conn->claims = verifyCurrentToken(*app.secret, token);
    if (conn->claims) {
      signedInConnections().add(socket, conn);
      socket->onDisconnect([key = socket.get()](const std::string&) { signedInConnections().remove(key); });
    }
    std::string userId = handshakeParam(socket, "userId");
    if (!userId.empty() && conn->claims && (conn->claims->sub == userId || conn->claims->role == "ADMIN"))
      socket->join("user:" + userId);
    else if (!userId.empty())
      bump(eventCounters().userJoinsRefused);
    socket->on("join:booking", [&app, conn](const rt::SocketPtr& s, rt::SioValue args, rt::AckFn) {
      onJoinBooking(app, conn, s, args);
    });
    socket->on("send:message", [&app, conn](const rt::SocketPtr& s, rt::SioValue args, rt::AckFn) {
      onSendMessage(app, conn, s, args);
    });
  });
}

}  // namespace velmio
