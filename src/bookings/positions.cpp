// Each user's one live position: written by its owner, read by the owner,
// administrators and the other side of an accepted booking while its ride is
// OPEN or IN_PROGRESS.
#include <string>

#include "auth/gates.hpp"
#include "bookings/access.hpp"
#include "bookings/handlers.hpp"
#include "db/sql_args.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "text/uuid.hpp"

namespace velmio {
namespace {

struct PositionRequest {
  std::string userId;
  double lat = 0;
  double lng = 0;
};

// The table is a function-local static, built on the first call and shared by later requests.
const Fields<PositionRequest>& positionFields() {
  static const Fields<PositionRequest> fields = {
      field("userId", &PositionRequest::userId),
      field("lat", &PositionRequest::lat),
      field("lng", &PositionRequest::lng),
  };
  return fields;
}

// The first update creates the row; later ones keep its id.
constexpr const char* kUpsertPosition =
    "INSERT INTO \"UserPosition\" (id, \"userId\", lat, lng) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (\"userId\") DO UPDATE SET lat = EXCLUDED.lat, lng = EXCLUDED.lng, "
    "\"updatedAt\" = CURRENT_TIMESTAMP RETURNING *";
constexpr const char* kPositionOf = "SELECT * FROM \"UserPosition\" WHERE \"userId\" = $1";

}  // namespace

asio::awaitable<Reply> handleUpdatePosition(App& app, const Request& req) {
  PositionRequest in;
  if (auto bad = readBody(req, in, positionFields())) co_return *bad;
  // The gate compares against the userId in the body, so the body has to be read first and a
  // malformed one is answered before any identity check.
  GateResult gate = requireSelf(app, req, in.userId);
  if (!gate) co_return gate.reply;

  // A new id is made on every call, but the conflict branch does not write it, so it reaches the
  // table only when the user has no row yet.
  auto op = app.pool->query(kUpsertPosition, args(newUuid(), in.userId, in.lat, in.lng));
  db::Result r = co_await std::move(op);
  RowsResult rows = rowsToMaps(r);
  // missingRowReply gets the first chance to answer the error. If it gives no reply, control goes
  // on to the empty-rows check below, which puts the error's text in a 500.
  if (rows.error)
    if (auto missing = missingRowReply(*rows.error, "UserPosition")) co_return *missing;
  if (rows.rows.empty())
    co_return writeError(500, "Erro: " + (rows.error ? rows.error->text : std::string("no rows in result set")));
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

asio::awaitable<Reply> handleGetPosition(App& app, const Request& req) {
  GateResult caller = requireSignedIn(app, req);
  if (!caller) co_return caller.reply;
  const std::string userId = req.queryParam("userId");
  // The empty check keeps a request without userId from counting as the caller's own, even if sub
  // were empty too.
  const bool self = !userId.empty() && caller.claims->sub == userId;
  // The rideTogether lookup runs only for callers who are neither the owner nor ADMIN; those two
  // go straight to the position.
  if (!self && caller.claims->role != "ADMIN") {
    auto check = rideTogether(app, caller.claims->sub, userId);
    const bool together = co_await std::move(check);
    if (!together) co_return requireOneOf(app, req, {}).reply;  // the gates' 403
  }

  auto op = app.pool->query(kPositionOf, args(userId));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  // Having no stored position is an ordinary answer: 200 with a JSON null, not a 404.
  if (rows.rows.empty()) co_return writeJSON(200, nullptr);
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
