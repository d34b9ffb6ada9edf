// GET /admin/dashboard: the headline counts and the tables the panel edits,
// each row with the rows it refers to. Related rows are read with one
// statement per relation, so a request sends the same number of statements
// whatever the size of the tables; reads that do not depend on one another
// run at the same time.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "admin/all_of.hpp"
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

asio::awaitable<RowsResult> rowsOf(db::Pool& pool, const char* sql) {
  auto read = pool.query(sql);
  db::Result r = co_await std::move(read);
  co_return rowsToMaps(r);
}

std::int64_t countIn(const RowsResult& read) {
  if (read.error || read.rows.empty()) return 0;
  auto it = read.rows.front().find("count");
  return it != read.rows.front().end() && it->second.isNumber() ? static_cast<std::int64_t>(it->second.number()) : 0;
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

  // The counts, the whole tables and the settings, all at once.
  enum { kUsers = std::size(kCounts), kVehicles, kRides, kCountries, kStates, kCities, kEnergyPoints,
         kLanguages, kSettings };
  std::vector<asio::awaitable<RowsResult>> reads;
  for (const Count& c : kCounts) reads.push_back(rowsOf(pool, c.sql));
  for (const char* table : {"User", "Vehicle", "Ride", "Country", "State", "City", "EnergyPoint", "Language"})
    reads.push_back(listTable(pool, table));
  reads.push_back(admin::getSettings(app));
  auto readAll = admin::allOf(std::move(reads));
  std::vector<RowsResult> got = co_await std::move(readAll);

  JsonObject out;
  std::int64_t counts[std::size(kCounts)] = {};
  for (std::size_t i = 0; i < std::size(kCounts); ++i) {
    counts[i] = countIn(got[i]);  // a count that cannot be read is 0
    out[kCounts[i].key] = Json(static_cast<long long>(counts[i]));
  }
  out["matchRate"] = Json(static_cast<long long>(matchRate(counts[kAcceptedBookings], counts[kTotalBookings])));
  RowsResult& users = got[kUsers];
  RowsResult& vehicles = got[kVehicles];
  RowsResult& rides = got[kRides];
  RowsResult& states = got[kStates];
  RowsResult& cities = got[kCities];
  for (auto& user : users.rows) stripPassword(user);

  // Related rows, one statement per relation: drivers of vehicles and rides,
  // vehicles and bookings of rides, states of cities ...
  std::vector<std::string> driverIds, vehicleIds, rideIds, stateIds;
  admin::collectIds(vehicles.rows, "driverId", driverIds);
  admin::collectIds(rides.rows, "driverId", driverIds);
  admin::collectIds(rides.rows, "vehicleId", vehicleIds);
  admin::collectIds(rides.rows, "id", rideIds);
  admin::collectIds(cities.rows, "stateId", stateIds);
  std::vector<asio::awaitable<RowsResult>> relations;
  relations.push_back(admin::rowsForIds(pool, kUsersByIds, driverIds));
  relations.push_back(admin::rowsForIds(pool, kVehiclesByIds, vehicleIds));
  relations.push_back(admin::rowsForIds(pool, kBookingsOfRides, rideIds));
  relations.push_back(admin::rowsForIds(pool, kStatesByIds, stateIds));
  auto readRelations = admin::allOf(std::move(relations));
  std::vector<RowsResult> related = co_await std::move(readRelations);
  RowsResult& cityStates = related[3];

  // ... and the countries of both states and cities' states.
  std::vector<std::string> countryIds;
  admin::collectIds(states.rows, "countryId", countryIds);
  admin::collectIds(cityStates.rows, "countryId", countryIds);
  RowsResult countryRows = co_await admin::rowsForIds(pool, kCountriesByIds, countryIds);
  const admin::RowIndex countriesById = byId(std::move(countryRows));

  for (auto& driver : related[0].rows) stripPassword(driver);
  const admin::RowIndex drivers = byId(std::move(related[0]));
  admin::attachOne(vehicles.rows, "driverId", drivers, "driver");
  admin::attachOne(rides.rows, "driverId", drivers, "driver");
  admin::attachOne(rides.rows, "vehicleId", byId(std::move(related[1])), "vehicle");
  if (!related[2].error)
    admin::attachMany(rides.rows, "id", admin::groupBy(std::move(related[2].rows), "rideId"), "bookings");
  admin::attachOne(states.rows, "countryId", countriesById, "country");
  if (!cityStates.error) admin::attachOne(cityStates.rows, "countryId", countriesById, "country");
  admin::attachOne(cities.rows, "stateId", byId(std::move(cityStates)), "state");

  out["users"] = listOrNull(users);
  out["vehicles"] = listOrNull(vehicles);
  out["rides"] = listOrNull(rides);
  out["countries"] = listOrNull(got[kCountries]);
  out["states"] = listOrNull(states);
  out["cities"] = listOrNull(cities);
  out["energyPoints"] = listOrNull(got[kEnergyPoints]);
  out["languages"] = listOrNull(got[kLanguages]);
  out["settings"] = listOrNull(got[kSettings]);
  co_return writeJSON(200, Json(std::move(out)));
}

}  // namespace velmio
