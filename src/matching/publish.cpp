// POST /matching/publish: a driver publishes a ride, getting a default
// verified scooter first when they have no vehicle.
#include <optional>
#include <string>
#include <variant>

#include "auth/gates.hpp"
#include "core/reply.hpp"
#include "core/uuid.hpp"
#include "core/float_text.hpp"
#include "matching/handlers.hpp"
#include "matching/plate.hpp"
#include "matching/ride_row.hpp"
#include "core/sql_args.hpp"

namespace velmio {
namespace {

// Every member is a string, coordinates and price included.
struct PublishRequest {
  std::string driverId;
  std::string originName;
  std::string originLat;
  std::string originLng;
  std::string destName;
  std::string destLat;
  std::string destLng;
  std::string price;
};

const Fields<PublishRequest>& publishFields() {
  static const Fields<PublishRequest> fields = {
      field("driverId", &PublishRequest::driverId),   field("originName", &PublishRequest::originName),
      field("originLat", &PublishRequest::originLat), field("originLng", &PublishRequest::originLng),
      field("destName", &PublishRequest::destName),   field("destLat", &PublishRequest::destLat),
      field("destLng", &PublishRequest::destLng),     field("price", &PublishRequest::price),
  };
  return fields;
}

constexpr double kCoordinateFallback = 0;
constexpr double kPriceFallback = 2;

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
constexpr const char* kConfirmRide = "SELECT id FROM \"Ride\" WHERE id = $1";

}  // namespace

asio::awaitable<Reply> handlePublishRide(App& app, const Request& req) {
  PublishRequest in;
  if (auto bad = readBody(req, in, publishFields())) co_return *bad;
  GateResult gate = requireSelf(app, req, in.driverId);
  if (!gate) co_return gate.reply;

  std::optional<std::string> vehicleId;
  {
    db::Result found = co_await app.pool->query(kFindVehicle, args(in.driverId));
    if (found.ok() && found.rows() > 0 && !found.isNull(0, 0)) vehicleId = std::string(found.text(0, 0));
  }
  if (!vehicleId) {
    std::string id = newUuid();
    db::Result created = co_await app.pool->query(
        kInsertDefaultVehicle, args(id, in.driverId, kDefaultVehicleModel, matching::generatedPlate()));
    if (!created.ok()) co_return writeError(500, "Erro ao criar veiculo: " + created.error()->text);
    vehicleId = std::move(id);
  }

  const double originLat = floatOr(in.originLat, kCoordinateFallback);
  const double originLng = floatOr(in.originLng, kCoordinateFallback);
  const double destLat = floatOr(in.destLat, kCoordinateFallback);
  const double destLng = floatOr(in.destLng, kCoordinateFallback);
  const double price = floatOr(in.price, kPriceFallback);

  const std::string rideId = newUuid();
  {
    // Only a statement that could not be sent is reported here; a refusal
    // while it ran shows as the missing row of the confirmation below.
    db::Result inserted = co_await app.pool->query(
        kInsertRide, args(rideId, in.driverId, *vehicleId, in.originName, originLat, originLng,
                                      in.destName, destLat, destLng, price));
    if (inserted.sendFailed()) co_return writeError(500, "Erro ao publicar: " + inserted.error()->text);
  }

  db::Result confirmed = co_await app.pool->queryRow(kConfirmRide, args(rideId));
  if (!confirmed.ok())
    co_return writeError(500, "Falha ao confirmar publicacao: " + confirmed.error()->text);

  auto ride = co_await matching::loadRide(app, rideId);
  if (auto* err = std::get_if<std::string>(&ride)) co_return writeError(500, "Falha ao carregar: " + *err);
  co_return writeJSON(201, Json(std::move(std::get<RowMap>(ride))));
}

}  // namespace velmio
