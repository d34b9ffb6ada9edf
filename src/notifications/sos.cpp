// SOS: a user's safety alert, stored with the position when the app sends
// one, and notified at once to every administrator.
#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/sql_args.hpp"
#include "db/table_access.hpp"
#include "text/uuid.hpp"
#include "notifications/handlers.hpp"

namespace velmio {
namespace {

constexpr const char* kInsertAlert =
    "INSERT INTO \"SafetyAlert\" (id, \"userId\", type, description, lat, lng, resolved) "
    "VALUES ($1, $2, 'SOS', $3, $4, $5, false)";
constexpr const char* kAdminIds = "SELECT id FROM \"User\" WHERE role = 'ADMIN'";

constexpr const char* kDefaultDescription = "SOS ativado.";
constexpr const char* kAlertTitle = "ALERTA SOS";
constexpr const char* kAlertTextPrefix = "Usuario acionou SOS! ";

struct SosBody {
  std::string userId;
  std::string message;
  // Optional, so that a missing position stays distinct from the real coordinates 0, 0.
  std::optional<double> lat;
  std::optional<double> lng;
};

const Fields<SosBody> kSosFields = {
    field("userId", &SosBody::userId),
    field("message", &SosBody::message),
    field("lat", &SosBody::lat),
    field("lng", &SosBody::lng),
};

}  // namespace

// Stores the alert, notifies the administrators one after another, then reads the alert back for
// the reply. Once the alert is stored the answer is 201, whatever happens in the later steps.
asio::awaitable<Reply> handleTriggerSos(App& app, const Request& req) {
  SosBody in;
  // The body has to be read before the gate, since the user id to check comes from it.
  if (auto bad = readBody(req, in, kSosFields)) co_return *bad;
  if (auto gate = requireSelf(app, req, in.userId); !gate) co_return gate.reply;

  // Made here rather than inside the argument list because the read-back below looks the alert up
  // by it.
  const std::string alertId = newUuid();
  const std::string description = in.message.empty() ? kDefaultDescription : in.message;
  auto insert = app.pool->query(kInsertAlert, args(alertId, in.userId, description, in.lat, in.lng));
  db::Result stored = co_await std::move(insert);
  // Leaves before the administrators are read, so an alert that was not stored notifies nobody.
  if (!stored.ok()) {
    if (auto missing = missingRowReply(*stored.error(), "SafetyAlert")) co_return *missing;
    co_return writeError(500, "Erro: " + stored.error()->text);
  }

  // The administrators are notified before the reply; a failed read notifies
  // nobody, and a notification that cannot be stored still counts.
  db::Result admins = co_await app.pool->query(kAdminIds);
  // Uses the message as sent, not the description: an empty message stores "SOS ativado." but the
  // administrators read just the prefix.
  const std::string text = kAlertTextPrefix + in.message;
  std::int64_t notified = 0;
  for (int i = 0; admins.ok() && i < admins.rows(); ++i) {
    if (admins.isNull(i, 0)) continue;
    auto op = createNotification(app, std::string(admins.text(i, 0)), kAlertTitle, text);
    // The returned error is dropped on purpose of the count: one failed notification does not stop
    // the loop.
    co_await std::move(op);
    ++notified;
  }

  auto readBack = getRow(*app.pool, "SafetyAlert", alertId);
  RowResult alert = co_await std::move(readBack);
  // A failed read-back gives "alert": null instead of an error, as the alert itself is already
  // stored.
  Json alertJson = alert.error ? Json() : Json(std::move(alert.row));
  co_return writeJSON(201, Json(JsonObject{{"alert", std::move(alertJson)}, {"notifiedAdmins", Json(notified)}}));
}

}  // namespace velmio
