#include "chat/chat_history.hpp"

#include <variant>

#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/page_params.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "chat/chat_access.hpp"
#include "chat/chat_message.hpp"

namespace velmio {
namespace {

// Messages whose sender has no user row are left out. Equal times keep one
// stable order between reads.
constexpr const char* kHistory =
    "SELECT m.*, u.name, u.avatar FROM \"ChatMessage\" m JOIN \"User\" u ON u.id = m.\"senderId\" "
    "WHERE m.\"bookingId\" = $1 ORDER BY m.\"createdAt\", m.id";

// A page of the history: the newest $3 messages (NULL: all) of those before
// the `before` message ($2, NULL for none), still oldest first, so a client
// shows the latest page and walks back with the id of the oldest it holds.
constexpr const char* kHistoryPage =
    "SELECT * FROM (SELECT m.*, u.name, u.avatar FROM \"ChatMessage\" m JOIN \"User\" u ON u.id = m.\"senderId\" "
    "WHERE m.\"bookingId\" = $1 AND ($2::text IS NULL OR (m.\"createdAt\", m.id) < "
    "(SELECT c.\"createdAt\", c.id FROM \"ChatMessage\" c WHERE c.id = $2)) "
    "ORDER BY m.\"createdAt\" DESC, m.id DESC LIMIT $3) page ORDER BY \"createdAt\", id";
constexpr const char* kCursorOfBooking = "SELECT 1 FROM \"ChatMessage\" WHERE id = $1 AND \"bookingId\" = $2";
constexpr const char* kUnknownCursor = "before deve ser o id de uma mensagem desta reserva.";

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
  JsonObject sender{{"id", row["senderId"]}};
  for (const char* key : {"name", "avatar"}) {
    auto it = row.find(key);
    if (it == row.end()) continue;
    if (!it->second.isNull()) sender.emplace(key, std::move(it->second));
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
  if (bookingId.empty()) co_return writeJSON(200, Json(JsonArray{}));
  auto check = bookingChatAccess(app, *gate.claims, bookingId);
  ChatAccess access = co_await std::move(check);
  if (access.error) co_return writeError(500, "Erro: " + access.error->text);
  if (!access.allowed) co_return requireOneOf(app, req, {}).reply;

  auto params = pageParams(req);
  if (auto* bad = std::get_if<std::string>(&params)) co_return writeError(400, *bad);
  const PageParams& page = std::get<PageParams>(params);
  if (page.before) {
    std::vector<db::Arg> cursorArgs{*page.before, bookingId};
    db::Result found = co_await app.pool->query(kCursorOfBooking, std::move(cursorArgs));
    if (!found.ok()) co_return writeError(500, "Erro: " + found.error()->text);
    if (found.rows() == 0) co_return writeError(400, kUnknownCursor);
  }

  std::vector<db::Arg> args;
  args.emplace_back(bookingId);
  if (page.paged()) {
    args.emplace_back(page.before);
    args.emplace_back(page.limit);
  }
  auto op = app.pool->query(page.paged() ? kHistoryPage : kHistory, std::move(args));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  JsonArray history;
  for (RowMap& row : rowsToMaps(r).rows) history.push_back(historyElement(std::move(row)));
  co_return writeJSON(200, Json(std::move(history)));
}

asio::awaitable<Reply> handleChatSend(App& app, const Request& req) {
  SendBody in;
  if (auto bad = readBody(req, in, kSendFields)) co_return *bad;
  GateResult gate = requireSelf(app, req, in.senderId);
  if (!gate) co_return gate.reply;
  auto check = bookingChatAccess(app, *gate.claims, in.bookingId);
  ChatAccess access = co_await std::move(check);
  if (access.error) co_return writeError(500, "Erro: " + access.error->text);
  if (!access.allowed) co_return requireOneOf(app, req, {}).reply;

  auto op = insertChatMessage(app, in.bookingId, in.senderId, in.text);
  ChatInsertResult stored = co_await std::move(op);
  if (stored.error && stored.error->kind == db::Error::Kind::Send)
    co_return writeError(500, "Erro: " + stored.error->text);
  // Refused by the database while inserting: nothing stored. An unknown
  // booking or sender is named in our words.
  if (stored.error) {
    if (auto missing = missingRowReply(*stored.error, "ChatMessage")) co_return *missing;
    co_return writeError(500, "Falha ao enviar");
  }
  co_return writeJSON(201, stored.message);
}

}  // namespace velmio
