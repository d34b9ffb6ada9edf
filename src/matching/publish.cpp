// POST /matching/publish: a driver publishes a ride, getting a default
// verified scooter first when they have no vehicle.
//
// The checks, the vehicle and the ride run in one database transaction that
// first locks the driver's user row: publications of one driver run one
// after the other, so the count of their OPEN rides cannot be outrun by a
// burst, and a failed publication leaves no default vehicle behind.
#include <optional>
#include <string>
#include <variant>

#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/sql_args.hpp"
#include "text/uuid.hpp"
#include "matching/handlers.hpp"
#include "matching/open_ride_limit.hpp"
#include "matching/plate.hpp"
#include "matching/publish_input.hpp"
#include "matching/ride_row.hpp"

namespace velmio {
namespace {

using matching::PublishRequest;
using matching::PublishValues;

// FOR NO KEY UPDATE: publications of one driver wait for each other, while
// the foreign-key checks of rows that reference the user do not wait.
constexpr const char* kLockDriver = "SELECT id FROM \"User\" WHERE id = $1 FOR NO KEY UPDATE";
constexpr const char* kCountOpenRides =
    "SELECT count(*) AS n FROM \"Ride\" WHERE \"driverId\" = $1 AND status = 'OPEN'::\"RideStatus\"";
constexpr const char* kFindVehicle = "SELECT id FROM \"Vehicle\" WHERE \"driverId\" = $1 LIMIT 1";
constexpr const char* kInsertDefaultVehicle =
    "INSERT INTO \"Vehicle\" (id, \"driverId\", model, plate, type, capacity, verified) "
    "VALUES ($1, $2, $3, $4, 'SCOOTER'::\"VehicleType\", 1, true)";
constexpr const char* kDefaultVehicleModel = "Scooter Velmio";
constexpr const char* kInsertRide =
    "INSERT INTO \"Ride\" (id, \"driverId\", \"vehicleId\", \"originName\", \"originLat\", \"originLng\", "
    "\"destName\", \"destLat\", \"destLng\", status, \"startTime\", \"availableSeats\", price, "
    "\"createdAt\", \"updatedAt\") "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, 'OPEN'::\"RideStatus\", CURRENT_TIMESTAMP, 1, $10, "
    "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) RETURNING id";

constexpr const char* kUserNotFound = "Usuario nao encontrado.";

std::string tooManyOpenRides(std::int64_t limit) {
  return "Limite de " + std::to_string(limit) +
         " corridas abertas por motorista atingido: conclua ou cancele uma corrida antes de publicar outra.";
}

// The reply for a failed statement of the transaction: a foreign key naming
// no row in our words, else the step's own 500 with the database's text.
Reply failedStep(const db::Error& e, std::string_view table, const std::string& prefix) {
  if (auto missing = missingRowReply(e, table)) return *missing;
  return writeError(500, prefix + e.text);
}

// Runs the transaction's statements; the reply for a refusal, or nullopt
// once the ride is inserted (the caller commits).
asio::awaitable<std::optional<Reply>> storeRide(db::Tx& tx, const PublishRequest& in, const PublishValues& v,
                                                const std::string& rideId) {
  db::Result driver = co_await tx.query(kLockDriver, args(in.driverId));
  if (!driver.ok()) co_return writeError(500, "Erro ao publicar: " + driver.error()->text);
  if (driver.rows() == 0) co_return writeError(404, kUserNotFound);

  db::Result open = co_await tx.query(kCountOpenRides, args(in.driverId));
  if (!open.ok()) co_return writeError(500, "Erro ao publicar: " + open.error()->text);
  const std::int64_t limit = matching::maxOpenRidesPerDriver();
  if (open.getInt(0, "n").value_or(0) >= limit) co_return writeError(429, tooManyOpenRides(limit));

  std::optional<std::string> vehicleId;
  db::Result found = co_await tx.query(kFindVehicle, args(in.driverId));
  if (!found.ok()) co_return writeError(500, "Erro ao publicar: " + found.error()->text);
  if (found.rows() > 0 && !found.isNull(0, 0)) vehicleId = std::string(found.text(0, 0));
  if (!vehicleId) {
    std::string id = newUuid();
    db::Result created = co_await tx.query(
        kInsertDefaultVehicle, args(id, in.driverId, kDefaultVehicleModel, matching::generatedPlate()));
    if (!created.ok()) co_return failedStep(*created.error(), "Vehicle", "Erro ao criar veiculo: ");
    vehicleId = std::move(id);
  }

  db::Result inserted = co_await tx.query(
      kInsertRide, args(rideId, in.driverId, *vehicleId, in.originName, v.originLat, v.originLng, in.destName,
                        v.destLat, v.destLng, v.price));
  if (inserted.sendFailed()) co_return writeError(500, "Erro ao publicar: " + inserted.error()->text);
  if (!inserted.ok()) co_return failedStep(*inserted.error(), "Ride", "Falha ao confirmar publicacao: ");
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<Reply> handlePublishRide(App& app, const Request& req) {
  PublishRequest in;
  if (auto bad = readBody(req, in, matching::publishFields())) co_return *bad;
  GateResult gate = requireSelf(app, req, in.driverId);
  if (!gate) co_return gate.reply;
  auto checked = matching::checkPublish(in);
  if (auto* refused = std::get_if<std::string>(&checked)) co_return writeError(400, *refused);
  const PublishValues& values = std::get<PublishValues>(checked);

  const std::string rideId = newUuid();
  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return writeError(500, "Erro ao publicar: " + b.error->text);
  auto store = storeRide(*b.tx, in, values, rideId);
  if (std::optional<Reply> refused = co_await std::move(store)) {
    co_await b.tx->rollback();
    co_return *refused;
  }
  auto commit = b.tx->commit();
  if (auto failed = co_await std::move(commit)) co_return writeError(500, "Erro ao publicar: " + failed->text);

  auto ride = co_await matching::loadRide(app, rideId);
  if (auto* err = std::get_if<std::string>(&ride)) co_return writeError(500, "Falha ao carregar: " + *err);
  co_return writeJSON(201, Json(std::move(std::get<RowMap>(ride))));
}

}  // namespace velmio
