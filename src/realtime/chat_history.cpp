/*
 * Serves a booking's chat over HTTP: one handler returns the messages in time order, the other
 * stores a new one. Both identify the caller first, then ask bookingChatAccess about that caller
 * and booking, and touch the messages only after that. An access check that ends in an error gives
 * 500, which keeps it apart from a plain refusal.
 */
#include "realtime/chat_history.hpp"

#include "auth/gates.hpp"
#include "core/reply.hpp"
#include "core/rows.hpp"
#include "auth/gates.hpp"
#include "realtime/chat_access.hpp"
#include "realtime/chat_message.hpp"

namespace velmio {
namespace {

// Messages whose sender has no user row are left out. Equal times keep one
// stable order between reads.
constexpr const char* kHistory =
    "SELECT m.*, u.name, u.avatar FROM \"ChatMessage\" m JOIN \"User\" u ON u.id = m.\"senderId\" "
    "WHERE m.\"bookingId\" = $1 ORDER BY m.\"createdAt\", m.id";

struct SendBody {
  std::string bookingId;
  std::string senderId;
  std::string text;
};

const Fields<SendBody> kSendFields = {
    field("bookingId", &SendBody::bookingId),
    field("senderId", &SendBody::senderId),
    field("text", &SendBody::text),
};

// Moves the sender's name and avatar of a history row into `sender`; a NULL
// name or avatar leaves its key out.
Json historyElement(RowMap row) {
  // senderId is copied, so it also stays in the message. For example {id: 5, senderId: 7, name:
  // "A", avatar: null} becomes {id: 5, senderId: 7, sender: {id: 7, name: "A"}}.
  JsonObject sender{{"id", row["senderId"]}};
  for (const char* key : {"name", "avatar"}) {
    auto it = row.find(key);
    if (it == row.end()) continue;
    if (!it->second.isNull()) sender.emplace(key, std::move(it->second));
    // Erased even when null, so neither column stays beside the message's own.
    row.erase(it);
  }
  row["sender"] = Json(std::move(sender));
  return Json(std::move(row));
}

}  // namespace

asio::awaitable<Reply> handleChatMessages(App& app, const Request& req) {
  GateResult gate = requireSignedIn(app, req);
  if (!gate) co_return gate.reply;
  const std::string bookingId = req.queryParam("bookingId");
  // Without a booking id the answer is an empty list, given before the access check and the query.
  if (bookingId.empty()) co_return writeJSON(200, Json(JsonArray{}));
  auto check = bookingChatAccess(app, *gate.claims, bookingId);
  ChatAccess access = co_await std::move(check);
  if (access.error) co_return writeError(500, "Erro: " + access.error->text);
  if (!access.allowed) co_return requireOneOf(app, req, {}).reply;

  std::vector<db::Arg> args;
  args.emplace_back(bookingId);
  auto op = app.pool->query(kHistory, std::move(args));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  JsonArray history;
  for (RowMap& row : rowsToMaps(r).rows) history.push_back(historyElement(std::move(row)));
  co_return writeJSON(200, Json(std::move(history)));
}

asio::awaitable<Reply> handleChatSend(App& app, const Request& req) {
  SendBody in;
  if (auto bad = readBody(req, in, kSendFields)) co_return *bad;
  // The body has to be read before this gate, because the gate needs the senderId it carries.
  GateResult gate = requireSelf(app, req, in.senderId);
  if (!gate) co_return gate.reply;
  auto check = bookingChatAccess(app, *gate.claims, in.bookingId);
  ChatAccess access = co_await std::move(check);
  if (access.error) co_return writeError(500, "Erro: " + access.error->text);
  if (!access.allowed) co_return requireOneOf(app, req, {}).reply;

  auto op = insertChatMessage(app, in.bookingId, in.senderId, in.text);
  ChatInsertResult stored = co_await std::move(op);
  // A query that could not be sent answers with its own error text; other failures get the fixed
  // text below.
  if (stored.error && stored.error->kind == db::Error::Kind::Send)
    co_return writeError(500, "Erro: " + stored.error->text);
  // Refused by the database while inserting (an unknown booking or sender): nothing stored.
  if (stored.error) co_return writeError(500, "Falha ao enviar");
  co_return writeJSON(201, stored.message);
}

}  // namespace velmio
