// The /chat namespace on top of the realtime engine.
//
// The events of one connection run one at a time, in the order they came
// (SioSocket::runInOrder): a join is in effect before the messages sent
// after it are handled, and a connection holds at most one database lookup
// at a time. A connection with more events waiting than the realtime caps
// allow is closed.
#include "realtime/chat_namespace.hpp"

#include <optional>

#include "auth/token.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "realtime/chat_access.hpp"
#include "realtime/chat_message.hpp"
#include "realtime/json_arg.hpp"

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
};

void onJoinBooking(App& app, const std::shared_ptr<ChatConnection>& conn, const rt::SocketPtr& socket,
                   const rt::SioValue& args) {
  static const Fields<JoinPayload> fields = {field("bookingId", &JoinPayload::bookingId)};
  auto payload = decodeArg(args, fields);
  if (payload.bookingId.empty() || !conn->claims) return;
  std::size_t bytes = payload.bookingId.size();
  socket->runInOrder(bytes, [&app, conn, socket, bookingId = std::move(payload.bookingId)]() -> asio::awaitable<void> {
    if (co_await mayUseBookingChat(app, *conn->claims, bookingId)) socket->join("booking:" + bookingId);
  });
}

void onSendMessage(App& app, const std::shared_ptr<ChatConnection>& conn, const rt::SocketPtr& socket,
                   const rt::SioValue& args) {
  static const Fields<MessagePayload> fields = {field("bookingId", &MessagePayload::bookingId),
                                                field("senderId", &MessagePayload::senderId),
                                                field("text", &MessagePayload::text)};
  auto m = decodeArg(args, fields);
  if (!conn->claims || m.senderId != conn->claims->sub) return;
  std::size_t bytes = m.bookingId.size() + m.senderId.size() + m.text.size();
  socket->runInOrder(bytes, [&app, conn, socket, m = std::move(m)]() -> asio::awaitable<void> {
    if (!co_await mayUseBookingChat(app, *conn->claims, m.bookingId)) co_return;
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

// First value of a handshake query parameter; absent counts as empty.
std::string handshakeParam(const rt::SocketPtr& socket, std::string_view name) {
  return rt::firstQueryValue(socket->handshake().query, name).value_or("");
}

}  // namespace

void registerChatNamespace(App& app, rt::SioServer& server) {
  server.of("/chat").onConnection([&app](const rt::SocketPtr& socket) {
    auto conn = std::make_shared<ChatConnection>();
    std::string token = handshakeParam(socket, "token");
    if (!token.empty()) conn->claims = verifyToken(app.secret, token);
    std::string userId = handshakeParam(socket, "userId");
    if (!userId.empty() && conn->claims && (conn->claims->sub == userId || conn->claims->role == "ADMIN"))
      socket->join("user:" + userId);
    socket->on("join:booking", [&app, conn](const rt::SocketPtr& s, rt::SioValue args, rt::AckFn) {
      onJoinBooking(app, conn, s, args);
    });
    socket->on("send:message", [&app, conn](const rt::SocketPtr& s, rt::SioValue args, rt::AckFn) {
      onSendMessage(app, conn, s, args);
    });
  });
}

}  // namespace velmio
