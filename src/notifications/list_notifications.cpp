// A user's notifications: listing them and marking one read.
#include <variant>

#include "auth/gates.hpp"
#include "routing/page_params.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "notifications/handlers.hpp"

namespace velmio {
namespace {

// Equal times keep one stable order between reads.
constexpr const char* kUserNotifications =
    "SELECT * FROM \"Notification\" WHERE \"userId\" = $1 ORDER BY \"createdAt\" DESC, id DESC";
// A page: newest first as above, only those after the `before` notification
// in that order ($2, NULL for none), at most $3 (NULL for all).
constexpr const char* kUserNotificationsPage =
    "SELECT * FROM \"Notification\" WHERE \"userId\" = $1 AND ($2::text IS NULL OR (\"createdAt\", id) < "
    "(SELECT \"createdAt\", id FROM \"Notification\" WHERE id = $2)) "
    "ORDER BY \"createdAt\" DESC, id DESC LIMIT $3";
// Matches on id and user together, so another user's notification gets the same answer as an id
// that does not exist.
constexpr const char* kCursorOfUser = "SELECT 1 FROM \"Notification\" WHERE id = $1 AND \"userId\" = $2";
constexpr const char* kUnknownCursor = "before deve ser o id de uma notificacao deste usuario.";
constexpr const char* kNotificationOwner = "SELECT \"userId\" FROM \"Notification\" WHERE id = $1";
// Setting read on a notification already read still returns its row, so repeating the request
// succeeds again.
constexpr const char* kMarkRead = "UPDATE \"Notification\" SET read = true WHERE id = $1 RETURNING *";

struct MarkReadBody {
  std::string id;
};

const Fields<MarkReadBody> kMarkReadFields = {field("id", &MarkReadBody::id)};

std::vector<db::Arg> oneArg(std::string value) {
  std::vector<db::Arg> out;
  out.emplace_back(std::move(value));
  return out;
}

}  // namespace

// Checks run from cheap to costly: user id, gate, page parameters, cursor, then the list itself.
// Without page parameters the whole list is returned.
asio::awaitable<Reply> handleGetNotifications(App& app, const Request& req) {
  const std::string userId = req.queryParam("userId");
  // With no user id there is nobody to check against, so the answer is an empty list before any
  // gate or query.
  if (userId.empty()) co_return writeJSON(200, Json(JsonArray{}));
  if (auto gate = requireSelf(app, req, userId); !gate) co_return gate.reply;
  auto params = pageParams(req);
  // pageParams returns either an error text or the parsed parameters; the std::get below relies on
  // the text case having left here.
  if (auto* bad = std::get_if<std::string>(&params)) co_return writeError(400, *bad);
  const PageParams& page = std::get<PageParams>(params);

  // The cursor is checked on its own because the page query cannot report a bad one: its subselect
  // would find no row, the comparison would be NULL, and the client would see an empty page as if
  // the list had ended.
  if (page.before) {
    std::vector<db::Arg> cursorArgs{*page.before, userId};
    db::Result found = co_await app.pool->query(kCursorOfUser, std::move(cursorArgs));
    if (!found.ok()) co_return writeError(500, "Erro: " + found.error()->text);
    if (found.rows() == 0) co_return writeError(400, kUnknownCursor);
  }
  // The number of arguments must match the statement chosen below: one for the full list, three
  // for a page, in the order $1 user, $2 before, $3 limit.
  std::vector<db::Arg> listArgs{userId};
  if (page.paged()) {
    listArgs.emplace_back(page.before);
    listArgs.emplace_back(page.limit);
  }
  auto op = app.pool->query(page.paged() ? kUserNotificationsPage : kUserNotifications, std::move(listArgs));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  co_return writeJSON(200, toJsonList(rowsToMaps(r).rows));
}

// Only the notification's owner (or ADMIN) may mark it; an id that names no
// notification is 404 for every signed-in caller.
asio::awaitable<Reply> handleMarkNotificationRead(App& app, const Request& req) {
  if (auto gate = requireSignedIn(app, req); !gate) co_return gate.reply;
  MarkReadBody body;
  if (auto bad = readBody(req, body, kMarkReadFields)) co_return *bad;

  // The owner is read from the database first, because the body names only the notification and
  // the gate needs the user it belongs to.
  auto lookup = app.pool->query(kNotificationOwner, oneArg(body.id));
  db::Result owner = co_await std::move(lookup);
  if (owner.sendFailed()) co_return writeError(500, "Erro: " + owner.error()->text);
  // A lookup the database refused is answered like an id that matches nothing; only a failed send
  // is a 500.
  if (!owner.ok() || owner.rows() == 0) co_return writeError(404, "");
  if (auto gate = requireSelf(app, req, owner.text(0, 0)); !gate) co_return gate.reply;

  auto update = app.pool->query(kMarkRead, oneArg(body.id));
  db::Result marked = co_await std::move(update);
  if (marked.sendFailed()) co_return writeError(500, "Erro: " + marked.error()->text);
  RowsResult rows = rowsToMaps(marked);
  // The row may have been deleted between the owner lookup and the update, in which case the
  // update returns nothing.
  if (rows.rows.empty()) co_return writeError(404, "");
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
