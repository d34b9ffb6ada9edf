// GET /admin/dashboard: the headline counts and the tables the panel edits,
// each row with the rows it refers to.
//
// Related rows are read with one statement per relation, so a request sends
// the same number of statements whatever the size of the tables, and reads
// that do not depend on one another run at the same time. The reply can run
// to tens of megabytes: rows are written straight from the results, and a
// related row is written once and copied as text into every row naming it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "admin/all_of.hpp"
#include "admin/handlers.hpp"
#include "text/rounding.hpp"
#include "admin/related_rows.hpp"
#include "admin/row_replies.hpp"
#include "routing/row_writer.hpp"
#include "admin/settings.hpp"
#include "db/sql_args.hpp"
#include "auth/gates.hpp"
#include "routing/reply.hpp"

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

// Whole tables, in the database's order.
enum TableIndex { kUsers, kVehicles, kRides, kCountries, kStates, kCities, kEnergyPoints, kLanguages };
constexpr const char* kTables[] = {
    R"(SELECT * FROM "User")",  R"(SELECT * FROM "Vehicle")", R"(SELECT * FROM "Ride")",
    R"(SELECT * FROM "Country")", R"(SELECT * FROM "State")", R"(SELECT * FROM "City")",
    R"(SELECT * FROM "EnergyPoint")", R"(SELECT * FROM "Language")",
};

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
  return roundToInt(x);
}

// A count that cannot be read is 0.
std::int64_t countIn(const db::Result& r) {
  if (!r.ok() || r.rows() < 1) return 0;
  return r.getInt(0, "count").value_or(0);
}

asio::awaitable<db::Result> rowsForIds(db::Pool& pool, const char* sql, const std::vector<std::string>& ids) {
  auto read = pool.query(sql, args(admin::idArray(ids)));
  co_return co_await std::move(read);
}

const Extras kNoExtras;
auto noExtras = [](int) -> const Extras& { return kNoExtras; };

// Rows by id, rendered once each; empty when the read failed.
template <class ExtrasOf>
TextIndex byId(const db::Result& read, ExtrasOf extrasOf, std::string_view skip = {}) {
  if (!read.ok()) return {};
  return admin::renderBy(RowWriter(read, skip), "id", extrasOf);
}

// A whole table as a list, or null when it could not be read.
template <class ExtrasOf>
void writeTable(std::string& out, const db::Result& table, ExtrasOf extrasOf, std::string_view skip = {}) {
  if (!table.ok()) {
    out.append("null");
    return;
  }
  writeList(out, RowWriter(table, skip), extrasOf);
}

}  // namespace

asio::awaitable<Reply> handleAdminDashboard(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  db::Pool& pool = *app.pool;

  // The counts, the whole tables and the settings, all at once.
  db::Result counted[std::size(kCounts)];
  db::Result tables[std::size(kTables)];
  RowsResult settings;
  std::vector<asio::awaitable<void>> reads;
  for (std::size_t i = 0; i < std::size(kCounts); ++i) reads.push_back(admin::into(counted[i], pool.query(kCounts[i].sql)));
  for (std::size_t i = 0; i < std::size(kTables); ++i) reads.push_back(admin::into(tables[i], pool.query(kTables[i])));
  reads.push_back(admin::into(settings, admin::getSettings(app)));
  auto readTables = admin::allOf(std::move(reads));
  co_await std::move(readTables);

  // Related rows: drivers of vehicles and rides, vehicles and bookings of
  // rides, states of cities ...
  const RowWriter vehicles(tables[kVehicles]), rides(tables[kRides]), states(tables[kStates]),
      cities(tables[kCities]);
  std::vector<std::string> driverIds, vehicleIds, rideIds, stateIds;
  collectIds(vehicles, "driverId", driverIds);
  collectIds(rides, "driverId", driverIds);
  collectIds(rides, "vehicleId", vehicleIds);
  collectIds(rides, "id", rideIds);
  collectIds(cities, "stateId", stateIds);
  db::Result drivers, rideVehicles, bookings, cityStates;
  std::vector<asio::awaitable<void>> relations;
  relations.push_back(admin::into(drivers, rowsForIds(pool, kUsersByIds, driverIds)));
  relations.push_back(admin::into(rideVehicles, rowsForIds(pool, kVehiclesByIds, vehicleIds)));
  relations.push_back(admin::into(bookings, rowsForIds(pool, kBookingsOfRides, rideIds)));
  relations.push_back(admin::into(cityStates, rowsForIds(pool, kStatesByIds, stateIds)));
  auto readRelations = admin::allOf(std::move(relations));
  co_await std::move(readRelations);

  // ... and the countries of both states and cities' states.
  const RowWriter cityStateRows(cityStates);
  std::vector<std::string> countryIds;
  collectIds(states, "countryId", countryIds);
  collectIds(cityStateRows, "countryId", countryIds);
  auto readCountries = rowsForIds(pool, kCountriesByIds, countryIds);
  const db::Result countries = co_await std::move(readCountries);

  const TextIndex countryById = byId(countries, noExtras);
  const TextIndex driverById = byId(drivers, noExtras, "password");
  const TextIndex vehicleById = byId(rideVehicles, noExtras);
  const TextIndex stateById = byId(cityStates, admin::relatedAs(cityStateRows, "countryId", countryById, "country"));
  const RowWriter bookingRows(bookings);
  const RowsByText bookingsOfRide = rowsBy(bookingRows, "rideId");

  // The members in the order a map writes them, each written in place.
  std::vector<std::pair<std::string_view, std::function<void(std::string&)>>> members;
  for (std::size_t i = 0; i < std::size(kCounts); ++i)
    members.emplace_back(kCounts[i].key, [&, i](std::string& o) { o += std::to_string(countIn(counted[i])); });
  members.emplace_back("matchRate", [&](std::string& o) {
    o += std::to_string(matchRate(countIn(counted[kAcceptedBookings]), countIn(counted[kTotalBookings])));
  });
  members.emplace_back("settings", [&](std::string& o) {
    appendJson(o, settings.error ? Json() : toJsonList(std::move(settings.rows)));
  });
  members.emplace_back("users", [&](std::string& o) { writeTable(o, tables[kUsers], noExtras, "password"); });
  members.emplace_back("vehicles", [&](std::string& o) {
    writeTable(o, tables[kVehicles], admin::relatedAs(vehicles, "driverId", driverById, "driver"));
  });
  members.emplace_back("rides", [&](std::string& o) {
    // One ride's bookings, rewritten for each ride just before the ride is written.
    std::string rideBookings;
    const int driverOf = rides.column("driverId"), vehicleOf = rides.column("vehicleId"), idOf = rides.column("id");
    writeTable(o, tables[kRides], [&](int row) {
      Extras extras;
      // A ride without bookings has []; when they could not be read, no key.
      if (bookings.ok()) {
        rideBookings.clear();
        writeGroup(rideBookings, bookingRows, bookingsOfRide, rides.text(row, idOf));
        extras.emplace_back("bookings", rideBookings);
      }
      if (auto* driver = admin::relatedOf(rides, row, driverOf, driverById)) extras.emplace_back("driver", *driver);
      if (auto* vehicle = admin::relatedOf(rides, row, vehicleOf, vehicleById)) extras.emplace_back("vehicle", *vehicle);
      return extras;
    });
  });
  members.emplace_back("countries", [&](std::string& o) { writeTable(o, tables[kCountries], noExtras); });
  members.emplace_back("states", [&](std::string& o) {
    writeTable(o, tables[kStates], admin::relatedAs(states, "countryId", countryById, "country"));
  });
  members.emplace_back("cities", [&](std::string& o) {
    writeTable(o, tables[kCities], admin::relatedAs(cities, "stateId", stateById, "state"));
  });
  members.emplace_back("energyPoints", [&](std::string& o) { writeTable(o, tables[kEnergyPoints], noExtras); });
  members.emplace_back("languages", [&](std::string& o) { writeTable(o, tables[kLanguages], noExtras); });
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string out = "{";
  for (auto& [key, write] : members) {
    if (out.size() > 1) out.push_back(',');
    appendJsonString(out, key);
    out.push_back(':');
    write(out);
  }
  out.push_back('}');

  co_return jsonTextReply(200, std::move(out));
}

}  // namespace velmio
