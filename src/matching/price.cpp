// GET /matching/calculate-price: the energy cost of a trip with the driver's vehicle.
#include "routing/reply.hpp"
#include "text/float_text.hpp"
#include "matching/handlers.hpp"
#include "matching/json_number.hpp"
#include "matching/pg_values.hpp"
#include "text/rounding.hpp"
#include "db/sql_args.hpp"

namespace velmio {
namespace {

// With all three defaults, 5 / 50 gives 0.1 per km, and 3 km give a suggested price of 0.3.
constexpr double kDefaultAutonomyKm = 50;
constexpr double kDefaultChargeCost = 5;
constexpr double kDefaultDistanceMeters = 3000;

constexpr const char* kVehicleEnergy =
    "SELECT autonomy, \"chargeCost\" FROM \"Vehicle\" WHERE \"driverId\" = $1 LIMIT 1";

}  // namespace

asio::awaitable<Reply> handleCalculatePrice(App& app, const Request& req) {
  double meters = floatOr(req.queryParam("distanceMeters"), 0);
  // Zero means no distance here, whether it was sent or came from the fallback above.
  if (meters == 0) meters = kDefaultDistanceMeters;

  double autonomy = kDefaultAutonomyKm;
  double chargeCost = kDefaultChargeCost;
  db::Result r = co_await app.pool->query(kVehicleEnergy, args(req.queryParam("driverId")));
  if (r.ok() && r.rows() > 0) {
    auto a = matching::pgDouble(r, 0, 0);
    auto c = matching::pgDouble(r, 0, 1);
    // Both values are taken or neither: a row with one of them NULL uses both defaults. A failed
    // query also ends in the defaults, not in an error reply.
    if (a && c) {
      autonomy = *a;
      chargeCost = *c;
    }
  }
  // A zero autonomy would make the division below infinite. A zero charge cost is replaced too, so
  // it does not yield a price of 0.
  if (autonomy == 0) autonomy = kDefaultAutonomyKm;
  if (chargeCost == 0) chargeCost = kDefaultChargeCost;

  const double pricePerKm = chargeCost / autonomy;
  const double km = meters / 1000;
  JsonObject reply;
  reply["distanceKm"] = matching::finiteOrNull(roundTo(km, 2));
  reply["pricePerKm"] = matching::finiteOrNull(pricePerKm);
  reply["suggestedPrice"] = matching::finiteOrNull(roundTo(pricePerKm * km, 2));
  co_return writeJSON(200, Json(std::move(reply)));
}

}  // namespace velmio
