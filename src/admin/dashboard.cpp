// GET /admin/dashboard: the headline counts and the tables the panel edits,
// each row with the rows it refers to. Related rows are read with one
// statement per relation, so a request sends the same number of statements
// whatever the size of the tables.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "admin/handlers.hpp"
#include "admin/related_rows.hpp"
#include "admin/settings.hpp"
#include "auth/gates.hpp"
#include "core/reply.hpp"
#include "core/table_access.hpp"

namespace velmio {
namespace {

struct Count {
  const char* key;
  const char* sql;
};
constexpr Count kCounts[] = {
    {"totalUsers", R"(SELECT count(*) FROM "User")"},
    {"totalDrivers", R"(SELECT count(*) FROM "User" WHERE role = 'DRIVER'::"UserRole")"},
    {"totalVehicles", R"(SELECT count(*) FROM "Vehicle")"},
    {"totalRides", R"(SELECT count(*) FROM "Ride")"},
    {"totalBookings", R"(SELECT count(*) FROM "Booking")"},
    {"acceptedBookings", R"(SELECT count(*) FROM "Booking" WHERE status = 'ACCEPTED'::"BookingStatus")"},
};
constexpr std::size_t kTotalBookings = 4, kAcceptedBookings = 5;

constexpr const char* kUsersByIds =
    R"(SELECT * FROM "User" WHERE id IN (SELECT jsonb_array_elements_text($1::jsonb)))";
constexpr const char* kVehiclesByIds =
    R"(SELECT * FROM "Vehicle" WHERE id IN (SELECT jsonb_array_elements_text($1::jsonb)))";
constexpr const char* kBookingsOfRides =
    R"(SELECT * FROM "Booking" WHERE "rideId" IN (SELECT jsonb_array_elements_text($1::jsonb)))";
constexpr const char* kStatesByIds =
    R"(SELECT * FROM "State" WHERE id IN (SELECT jsonb_array_elements_text($1::jsonb)))";
constexpr const char* kCountriesByIds =
    R"(SELECT * FROM "Country" WHERE id IN (SELECT jsonb_array_elements_text($1::jsonb)))";

// Percentage of accepted bookings, rounded to a whole number; 0 without bookings.
std::int64_t matchRate(std::int64_t accepted, std::int64_t total) {
  if (total < 1) return 0;
  const double x = static_cast<double>(accepted) / static_cast<double>(total) * 100;
  return static_cast<std::int64_t>(std::round(x));
}

// Rows read by id, keyed by id; an empty index when the read failed.
admin::RowIndex byId(RowsResult read) {
  if (read.error) return {};
  return admin::indexBy(std::move(read.rows), "id");
}

// A whole table; a table that cannot be read is sent as null.
Json listOrNull(RowsResult& list) {
  if (list.error) return Json();
  return toJsonList(std::move(list.rows));
}

}  // namespace

asio::awaitable<Reply> handleAdminDashboard(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  db::Pool& pool = *app.pool;
  JsonObject out;

  // A count that cannot be read is 0.
  std::int64_t counts[std::size(kCounts)] = {};
  for (std::size_t i = 0; i < std::size(kCounts); ++i) {
    db::Result r = co_await pool.query(kCounts[i].sql);
    if (r.ok() && r.rows() > 0) counts[i] = r.getInt(0, "count").value_or(0);
    out[kCounts[i].key] = Json(static_cast<long long>(counts[i]));
  }

  RowsResult users = co_await listTable(pool, "User");
  RowsResult vehicles = co_await listTable(pool, "Vehicle");
  RowsResult rides = co_await listTable(pool, "Ride");
  RowsResult countries = co_await listTable(pool, "Country");
  RowsResult states = co_await listTable(pool, "State");
  RowsResult cities = co_await listTable(pool, "City");
  RowsResult energyPoints = co_await listTable(pool, "EnergyPoint");
  RowsResult languages = co_await listTable(pool, "Language");
  for (auto& user : users.rows) stripPassword(user);

  // Drivers of vehicles and rides.
  std::vector<std::string> driverIds;
  admin::collectIds(vehicles.rows, "driverId", driverIds);
  admin::collectIds(rides.rows, "driverId", driverIds);
  RowsResult driverRows = co_await admin::rowsForIds(pool, kUsersByIds, driverIds);
  for (auto& driver : driverRows.rows) stripPassword(driver);
  const admin::RowIndex drivers = byId(std::move(driverRows));

  // Vehicles and bookings of rides.
  std::vector<std::string> vehicleIds, rideIds;
  admin::collectIds(rides.rows, "vehicleId", vehicleIds);
  admin::collectIds(rides.rows, "id", rideIds);
  RowsResult rideVehicles = co_await admin::rowsForIds(pool, kVehiclesByIds, vehicleIds);
  RowsResult bookings = co_await admin::rowsForIds(pool, kBookingsOfRides, rideIds);

  // States of cities, and the countries of both states and cities' states.
  std::vector<std::string> stateIds, countryIds;
  admin::collectIds(cities.rows, "stateId", stateIds);
  RowsResult cityStateRows = co_await admin::rowsForIds(pool, kStatesByIds, stateIds);
  admin::collectIds(states.rows, "countryId", countryIds);
  admin::collectIds(cityStateRows.rows, "countryId", countryIds);
  RowsResult countryRows = co_await admin::rowsForIds(pool, kCountriesByIds, countryIds);
  const admin::RowIndex countriesById = byId(std::move(countryRows));

  RowsResult settings = co_await admin::getSettings(app);

  admin::attachOne(vehicles.rows, "driverId", drivers, "driver");
  admin::attachOne(rides.rows, "driverId", drivers, "driver");
  admin::attachOne(rides.rows, "vehicleId", byId(std::move(rideVehicles)), "vehicle");
  if (!bookings.error)
    admin::attachMany(rides.rows, "id", admin::groupBy(std::move(bookings.rows), "rideId"), "bookings");
  admin::attachOne(states.rows, "countryId", countriesById, "country");
  if (!cityStateRows.error) admin::attachOne(cityStateRows.rows, "countryId", countriesById, "country");
  admin::attachOne(cities.rows, "stateId", byId(std::move(cityStateRows)), "state");

  out["matchRate"] = Json(static_cast<long long>(matchRate(counts[kAcceptedBookings], counts[kTotalBookings])));
  out["users"] = listOrNull(users);
  out["vehicles"] = listOrNull(vehicles);
  out["rides"] = listOrNull(rides);
  out["countries"] = listOrNull(countries);
  out["states"] = listOrNull(states);
  out["cities"] = listOrNull(cities);
  out["energyPoints"] = listOrNull(energyPoints);
  out["languages"] = listOrNull(languages);
  out["settings"] = listOrNull(settings);
  co_return writeJSON(200, Json(std::move(out)));
}

}  // namespace velmio
