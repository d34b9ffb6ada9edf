// The partner dashboard: the caller's profile with its points, their chargers
// and the chargers' recharge sessions, and the figures summed over them.
// Each relation is read with one statement, so a request costs the same four
// statements whatever the number of points, chargers and sessions.
#include <string>
#include <utility>

#include "core/reply.hpp"
#include "core/rows.hpp"
#include "core/sql_args.hpp"
#include "partners/dashboard_metrics.hpp"
#include "partners/handlers.hpp"
#include "partners/login_gate.hpp"
#include "partners/related_rows.hpp"

namespace velmio {
namespace {


constexpr const char* kCallerProfiles = "SELECT * FROM \"PartnerProfile\" WHERE \"userId\" = $1";
constexpr const char* kProfilePoints = "SELECT * FROM \"PartnerPoint\" WHERE \"partnerProfileId\" = $1";
constexpr const char* kPointsChargers = "SELECT * FROM \"Charger\" WHERE \"pointId\" = ANY($1::text[])";
constexpr const char* kChargersSessions = "SELECT * FROM \"RechargeSession\" WHERE \"chargerId\" = ANY($1::text[])";

}  // namespace

asio::awaitable<Reply> handlePartnerDashboard(App& app, const Request& req) {
  GateResult gate = partners::requireLogin(app, req);
  if (!gate) co_return gate.reply;

  auto readProfiles = app.pool->query(kCallerProfiles, args(gate.claims->sub));
  db::Result pr = co_await std::move(readProfiles);
  RowsResult profiles = rowsToMaps(pr);
  if (profiles.error) co_return writeError(500, "Erro: " + profiles.error->text);
  if (profiles.rows.empty()) co_return writeError(404, "Perfil de parceiro não encontrado.");
  RowMap profile = std::move(profiles.rows.front());

  auto readPoints = app.pool->query(kProfilePoints, args(partners::textOf(profile, "id")));
  db::Result pts = co_await std::move(readPoints);
  RowsResult points = rowsToMaps(pts);
  if (points.error) co_return writeError(500, "Erro: " + points.error->text);

  auto chargersOp = partners::rowsForIds(app, kPointsChargers, partners::textsOf(points.rows, "id"));
  RowsResult chargers = co_await std::move(chargersOp);
  auto sessionsOp = partners::rowsForIds(app, kChargersSessions, partners::textsOf(chargers.rows, "id"));
  RowsResult sessions = co_await std::move(sessionsOp);

  // Every charger read belongs to a point read, every session read to a
  // charger read: the figures come from the lists as they are.
  const partners::DashboardTally tally =
      partners::tallyRows(static_cast<std::int64_t>(points.rows.size()), chargers.rows, sessions.rows);

  // Sessions go under their chargers before the chargers go under their
  // points. Rows that could not be read leave their parents without the key.
  if (!sessions.error) partners::nestUnder(chargers.rows, "sessions", std::move(sessions.rows), "chargerId");
  if (!chargers.error) partners::nestUnder(points.rows, "chargers", std::move(chargers.rows), "pointId");
  profile["points"] = Json(JsonArray(std::make_move_iterator(points.rows.begin()),
                                     std::make_move_iterator(points.rows.end())));

  JsonObject out;
  out["profile"] = Json(std::move(profile));
  out["metrics"] = partners::metricsJson(tally);
  co_return writeJSON(200, Json(std::move(out)));
}

}  // namespace velmio
