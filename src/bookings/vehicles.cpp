// A driver's vehicle: one row per driver, rewritten by every registration,
// which also clears its verification and makes the user a driver.
#include <string>

#include "auth/gates.hpp"
#include "bookings/handlers.hpp"
#include "db/sql_args.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "text/uuid.hpp"

namespace velmio {
namespace {

struct VehicleRequest {
  std::string driverId;
  std::string model;
  std::string plate;
  double autonomy = 0;
  double chargeCost = 0;
};

const Fields<VehicleRequest>& vehicleFields() {
  static const Fields<VehicleRequest> fields = {
      field("driverId", &VehicleRequest::driverId), field("model", &VehicleRequest::model),
      field("plate", &VehicleRequest::plate),       field("autonomy", &VehicleRequest::autonomy),
      field("chargeCost", &VehicleRequest::chargeCost),
  };
  return fields;
}

// These stand in for a value of 0 in the request, so 0 itself is never stored: autonomy 0 becomes
// 50, while 80 stays 80.
constexpr double kDefaultAutonomyKm = 50;
constexpr double kDefaultChargeCost = 5;

// LIMIT 1 without an ORDER BY relies on there being one row per driver; with several, which one is
// returned would be up to the database.
constexpr const char* kDriverVehicle = "SELECT * FROM \"Vehicle\" WHERE \"driverId\" = $1 LIMIT 1";
constexpr const char* kFindVehicleId = "SELECT id FROM \"Vehicle\" WHERE \"driverId\" = $1 LIMIT 1";
// verified is a literal false here and in the rewrite, not a parameter, so a request has no way to
// register a vehicle as verified.
constexpr const char* kInsertVehicle =
    "INSERT INTO \"Vehicle\" (id, \"driverId\", model, plate, autonomy, \"chargeCost\", verified) "
    "VALUES ($1, $2, $3, $4, $5, $6, false) RETURNING *";
constexpr const char* kRewriteVehicle =
    "UPDATE \"Vehicle\" SET model = $1, plate = $2, autonomy = $3, \"chargeCost\" = $4, verified = false, "
    "\"updatedAt\" = CURRENT_TIMESTAMP WHERE id = $5 RETURNING *";
constexpr const char* kMakeDriver = "UPDATE \"User\" SET role = 'DRIVER'::\"UserRole\" WHERE id = $1";

}  // namespace

asio::awaitable<Reply> handleGetDriverVehicle(App& app, const Request& req) {
  db::Result r = co_await app.pool->query(kDriverVehicle, args(req.queryParam("driverId")));
  RowsResult rows = rowsToMaps(r);
  if (rows.error) co_return writeError(500, "Erro: " + rows.error->text);
  // A driver without a vehicle gets 200 with a JSON null, so clients must tell that apart from a
  // vehicle object.
  if (rows.rows.empty()) co_return writeJSON(200, nullptr);
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

asio::awaitable<Reply> handleRegisterVehicle(App& app, const Request& req) {
  VehicleRequest in;
  if (auto bad = readBody(req, in, vehicleFields())) co_return *bad;
  // This check also covers the role change further down, which acts on the same driverId. Moving
  // it below the writes would let a caller change another user's vehicle and role.
  GateResult gate = requireSelf(app, req, in.driverId);
  if (!gate) co_return gate.reply;

  if (in.autonomy == 0) in.autonomy = kDefaultAutonomyKm;
  if (in.chargeCost == 0) in.chargeCost = kDefaultChargeCost;

  db::Result found = co_await app.pool->query(kFindVehicleId, args(in.driverId));
  // True only when the lookup succeeded, gave a row and its id is not null, which is what makes
  // reading found.text(0, 0) below valid. It also chooses between the 200 and 201 replies.
  const bool exists = found.ok() && found.rows() > 0 && !found.isNull(0, 0);

  db::Result written;
  if (exists)
    written = co_await app.pool->query(
        kRewriteVehicle, args(in.model, in.plate, in.autonomy, in.chargeCost, std::string(found.text(0, 0))));
  else
    written = co_await app.pool->query(
        kInsertVehicle, args(newUuid(), in.driverId, in.model, in.plate, in.autonomy, in.chargeCost));
  // A sendFailed result ends the request before the role update. Other errors of the write pass
  // through here and are answered from rows.error after that update.
  if (written.sendFailed()) co_return writeError(500, "Erro: " + written.error()->text);

  // Runs even when the write stored nothing; its outcome is not part of the reply.
  co_await app.pool->query(kMakeDriver, args(in.driverId));

  RowsResult rows = rowsToMaps(written);
  if (rows.error)
    if (auto missing = missingRowReply(*rows.error, "Vehicle")) co_return *missing;
  if (rows.rows.empty()) {
    // An empty result can come without an error, so a fixed text takes its place in the 500.
    std::string text = rows.error ? rows.error->text : std::string("no rows in result set");
    co_return writeError(500, "Erro: " + text);
  }
  // The first registration answers 201 and a rewrite 200, both with the row as RETURNING gave it,
  // so defaults filled in above show up in the reply.
  co_return writeJSON(exists ? 200 : 201, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
