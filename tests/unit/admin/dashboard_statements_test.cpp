// The admin dashboard costs the same statements whatever the number of rows,
// and still attaches every related row to the row that names it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "admin/handlers.hpp"
#include "auth/token.hpp"
#include "support/counting_pool.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using testing::IoThreads;

// Both the App under test and the token in dashboardRequest() use this secret; if they differed,
// the request would be refused before any dashboard statement ran.
constexpr const char* kSecret = "admin-unit-secret";
// Six counts, eight whole tables, five relations (drivers, ride vehicles,
// bookings, states of cities, countries) and the settings.
constexpr int kStatementsPerDashboard = 20;

// Under tag: `drivers` drivers with a vehicle and `rides` rides each, every
// ride with `bookings` bookings; `states` states of `cities` cities each.
void addRows(const std::string& tag, int drivers, int rides, int bookings, int states, int cities) {
  // Ids are built from the tag and the row numbers, so child rows can name their parents without
  // reading anything back: many-d2-r3-b1 is a booking of ride many-d2-r3, whose driver is many-d2.
  // A count of 0 makes generate_series(1, 0) yield no rows, so the tag none adds just its country.
  testing::schemaQuery(fmt::format(R"(
    INSERT INTO "User" (id, email, password, role)
      SELECT '{0}-d' || d, '{0}-d' || d || '@x', 'hash', 'DRIVER' FROM generate_series(1, {1}) d;
    INSERT INTO "Vehicle" (id, "driverId", model, plate)
      SELECT '{0}-d' || d || '-v', '{0}-d' || d, 'M', 'P' FROM generate_series(1, {1}) d;
    INSERT INTO "Ride" (id, "driverId", "vehicleId", "originName", "originLat", "originLng", "destName",
                        "destLat", "destLng", status, "startTime", "availableSeats", price)
      SELECT '{0}-d' || d || '-r' || r, '{0}-d' || d, '{0}-d' || d || '-v', 'A', 0, 0, 'B', 0, 0, 'OPEN', now(), 1, 1
      FROM generate_series(1, {1}) d, generate_series(1, {2}) r;
    INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng", "dropoffName",
                           "dropoffLat", "dropoffLng", "priceShare", status)
      SELECT '{0}-d' || d || '-r' || r || '-b' || b, '{0}-d' || d || '-r' || r, '{0}-d1', 'P', 0, 0, 'D', 0, 0, 1,
             CASE WHEN b = 1 THEN 'ACCEPTED' ELSE 'REQUESTED' END::"BookingStatus"
      FROM generate_series(1, {1}) d, generate_series(1, {2}) r, generate_series(1, {3}) b;
    INSERT INTO "Country" (id, name, code) VALUES ('{0}-c', 'C', 'C');
    INSERT INTO "State" (id, name, code, "countryId")
      SELECT '{0}-s' || s, 'S', 'S', '{0}-c' FROM generate_series(1, {4}) s;
    INSERT INTO "City" (id, name, "stateId")
      SELECT '{0}-s' || s || '-t' || t, 'T', '{0}-s' || s FROM generate_series(1, {4}) s, generate_series(1, {5}) t;)",
                                   tag, drivers, rides, bookings, states, cities));
}

Request dashboardRequest() {
  Request req;
  req.method = "GET";
  req.path = req.target = "/admin/dashboard";
  // The gate takes the role from the signed claims, so this request needs ADMIN here. signToken
  // returns an optional, dereferenced unchecked.
  req.headers.emplace_back("Authorization", "Bearer " + *signToken(kSecret, "admin-1", "a@x", "ADMIN"));
  return req;
}

// Sends the same request after each of three growing batches of rows and expects the same number
// of statements, which a query per row would break. Batches are not removed in between: many adds
// 9 x 4 = 36 rides and 36 x 3 = 108 bookings to the one ride and one booking already there.
TEST(AdminDashboardStatements, FixedWhateverTheRowCounts) {
  ASSERT_TRUE(testing::schemaDb().ready) << testing::schemaDb().problem;
  IoThreads io;
  auto counting = std::make_shared<testing::CountingPool>(testing::makePoolOn(io, testing::schemaDb()));
  App app{counting, std::make_shared<const std::string>(kSecret)};
  // Inserted once, before the loop, because the ids are fixed and the last check in each round
  // expects exactly these two settings.
  testing::schemaQuery(R"(INSERT INTO "SystemSetting" (id, key, value) VALUES
                            ('s1', 'base_fare', '2.00'), ('s2', 'price_multiplier', '1.5'))");

  struct Size {
    const char* tag;
    int drivers, rides, bookings, states, cities;
  };
  for (const Size& s : {Size{"none", 0, 0, 0, 0, 0}, Size{"one", 1, 1, 1, 1, 1}, Size{"many", 9, 4, 3, 6, 5}}) {
    SCOPED_TRACE(s.tag);
    addRows(s.tag, s.drivers, s.rides, s.bookings, s.states, s.cities);
    // Drops the previous round's count. The inserts in addRows never reach this counter, as
    // schemaQuery opens a connection of its own.
    counting->reset();
    Reply reply = io.run(handleAdminDashboard(app, dashboardRequest()));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(counting->statements(), kStatementsPerDashboard);

    auto body = nlohmann::json::parse(reply.body);
    ASSERT_EQ(body.size(), 16u);
    for (const auto& vehicle : body["vehicles"]) EXPECT_EQ(vehicle["driver"]["id"], vehicle["driverId"]);
    int attachedBookings = 0;
    for (const auto& ride : body["rides"]) {
      EXPECT_EQ(ride["driver"]["id"], ride["driverId"]);
      EXPECT_FALSE(ride["driver"].contains("password"));
      EXPECT_EQ(ride["vehicle"]["id"], ride["vehicleId"]);
      for (const auto& booking : ride["bookings"]) EXPECT_EQ(booking["rideId"], ride["id"]);
      // The sum over all rides must equal the reported total, so a booking that was attached to no
      // ride shows up here even though each attached one names the right ride.
      attachedBookings += static_cast<int>(ride["bookings"].size());
    }
    EXPECT_EQ(attachedBookings, body["totalBookings"]);
    for (const auto& state : body["states"]) EXPECT_EQ(state["country"]["id"], state["countryId"]);
    for (const auto& city : body["cities"]) {
      // The country is checked through the city's state as well, since that nested copy could lack
      // it while the entries in the states list have it.
      EXPECT_EQ(city["state"]["id"], city["stateId"]);
      EXPECT_EQ(city["state"]["country"]["id"], city["state"]["countryId"]);
    }
    EXPECT_EQ(body["settings"].size(), 2u);
  }
}

}  // namespace
}  // namespace velmio
