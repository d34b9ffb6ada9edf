// Moderation routes that change or delete one row by id and answer with it:
// the user flags, vehicle verification, ride status and the deletions.
#include <string>
#include <vector>

#include "admin/handlers.hpp"
#include "db/sql_args.hpp"
#include "auth/gates.hpp"
#include "auth/rights_refresh.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"

namespace velmio {
namespace {


// Every body these routes read; each route decodes only its own keys, and an
// absent key stays empty (false for the flags).
struct ModerationBody {
  std::string id;
  std::string userId;
  std::string vehicleId;
  std::string rideId;
  std::string status;
  bool verified = false;
  bool suspended = false;
};

using BodyFields = Fields<ModerationBody>;
const BodyFields kUserRef = {field("userId", &ModerationBody::userId)};
// Without a verified key the flag stays false, so such a body clears the verification instead of
// leaving it as it was.
const BodyFields kUserFlag = {field("userId", &ModerationBody::userId),
                              field("verified", &ModerationBody::verified)};
const BodyFields kSuspension = {field("userId", &ModerationBody::userId),
                                field("suspended", &ModerationBody::suspended)};
const BodyFields kVehicleFlag = {field("vehicleId", &ModerationBody::vehicleId),
                                 field("verified", &ModerationBody::verified)};
const BodyFields kRideRef = {field("rideId", &ModerationBody::rideId)};
const BodyFields kRideStatus = {field("rideId", &ModerationBody::rideId),
                                field("status", &ModerationBody::status)};
const BodyFields kUserId = {field("id", &ModerationBody::id)};

// RETURNING * makes each statement hand back the row it touched, which is how changeRow both
// answers the caller and learns whether the id matched.
constexpr const char* kApproveCnh =
    R"(UPDATE "User" SET "cnhVerified" = true, "updatedAt" = CURRENT_TIMESTAMP WHERE id = $1 RETURNING *)";
constexpr const char* kRejectCnh =
    R"(UPDATE "User" SET "cnhVerified" = false, "updatedAt" = CURRENT_TIMESTAMP WHERE id = $1 RETURNING *)";
// $1 is used twice, so one flag moves both columns: verified false also clears cnhVerified,
// undoing an earlier approval.
constexpr const char* kVerifyUser =
    R"(UPDATE "User" SET verified = $1, "cnhVerified" = $1, "updatedAt" = CURRENT_TIMESTAMP WHERE id = $2 RETURNING *)";
constexpr const char* kSuspendUser =
    R"(UPDATE "User" SET suspended = $1, "updatedAt" = CURRENT_TIMESTAMP WHERE id = $2 RETURNING *)";
constexpr const char* kVerifyVehicle =
    R"(UPDATE "Vehicle" SET verified = $1, "updatedAt" = CURRENT_TIMESTAMP WHERE id = $2 RETURNING *)";
// For a deletion RETURNING * gives the row as it was before it went, so the answer carries its
// last state.
constexpr const char* kDeleteRide = R"(DELETE FROM "Ride" WHERE id = $1 RETURNING *)";
constexpr const char* kDeleteUser = R"(DELETE FROM "User" WHERE id = $1 RETURNING *)";
// The cast turns the text into the RideStatus enum, so Postgres itself rejects an unknown status
// and no list of them is kept here.
constexpr const char* kUpdateRideStatus =
    R"(UPDATE "Ride" SET status = $1::"RideStatus", "updatedAt" = CURRENT_TIMESTAMP WHERE id = $2 RETURNING *)";

// Tells changeRow how to answer a statement that could not be sent; a refusal while running and an
// unmatched id give 404 under both values.
enum class OnFailure {
  NotFound,      // any failure, like no row, is 404 with an empty message
  SendIsError,   // a statement that could not be sent is 500 "Erro: "; no row is 404
};

// One route as data: changeRow holds the shared steps, and a new route of this kind needs a
// constant of this type and a one-line handler.
struct RowChange {
  // Held by reference, so the key table must outlive the route; the constants here have static
  // storage.
  const BodyFields& fields;
  const char* sql;
  // A plain function pointer, so a lambda given here cannot capture; it must list the values in
  // the order of the statement's $1, $2.
  std::vector<db::Arg> (*bind)(const ModerationBody&);
  OnFailure onFailure;
  bool userRow;  // the row is a user's: its password never leaves
  // Suspends or deletes a user: tokens are checked again at once. The user's id.
  std::string ModerationBody::*changedUser = nullptr;
};

const RowChange kApproveCnhRoute{kUserRef, kApproveCnh,
                                 [](const ModerationBody& b) { return args(b.userId); },
                                 OnFailure::NotFound, true};
const RowChange kRejectCnhRoute{kUserRef, kRejectCnh,
                                [](const ModerationBody& b) { return args(b.userId); },
                                OnFailure::NotFound, true};
const RowChange kVerifyUserRoute{kUserFlag, kVerifyUser,
                                 [](const ModerationBody& b) { return args(b.verified, b.userId); },
                                 OnFailure::NotFound, true};
// Naming userId here makes changeRow call rightsChanged, both when a suspension is set and when it
// is lifted.
const RowChange kSuspendUserRoute{kSuspension, kSuspendUser,
                                  [](const ModerationBody& b) { return args(b.suspended, b.userId); },
                                  OnFailure::NotFound, true, &ModerationBody::userId};
const RowChange kVerifyVehicleRoute{kVehicleFlag, kVerifyVehicle,
                                    [](const ModerationBody& b) { return args(b.verified, b.vehicleId); },
                                    OnFailure::NotFound, false};
const RowChange kDeleteRideRoute{kRideRef, kDeleteRide,
                                 [](const ModerationBody& b) { return args(b.rideId); },
                                 OnFailure::NotFound, false};
const RowChange kDeleteUserRoute{kUserId, kDeleteUser,
                                 [](const ModerationBody& b) { return args(b.id); },
                                 OnFailure::SendIsError, true, &ModerationBody::id};
const RowChange kRideStatusRoute{kRideStatus, kUpdateRideStatus,
                                 [](const ModerationBody& b) { return args(b.status, b.rideId); },
                                 OnFailure::SendIsError, false};

// Runs any RowChange: gate, decode, bind, execute, then answer the returned row. It refers to
// route across its suspensions, so callers pass constants of static storage.
asio::awaitable<Reply> changeRow(App& app, const Request& req, const RowChange& route) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  ModerationBody body;
  if (auto bad = readBody(req, body, route.fields)) co_return *bad;

  std::vector<db::Arg> bound = route.bind(body);
  auto change = app.pool->query(route.sql, std::move(bound));
  db::Result result = co_await std::move(change);
  if (route.onFailure == OnFailure::SendIsError && result.sendFailed())
    co_return writeError(500, "Erro: " + result.error()->text);
  // A change the database refuses while running (a row still referred to, a
  // status outside the enum) returns no row, like an unknown id.
  RowsResult rows = rowsToMaps(result);
  // Under NotFound a failed send also ends up here, since it leaves no rows.
  if (rows.rows.empty()) co_return writeError(404, "");
  // Reached only once a row came back, so an unknown id refreshes nothing. The id is taken from
  // the request body, not the returned row, and a null changedUser skips the step.
  if (route.changedUser) co_await rightsChanged(*app.pool, body.*route.changedUser);
  RowMap row = std::move(rows.rows.front());
  if (route.userRow) stripPassword(row);
  co_return writeJSON(200, Json(std::move(row)));
}

}  // namespace

// Not a coroutine itself: it returns changeRow's awaitable, which refers to app and req, so both
// must stay alive until the caller has awaited it.
asio::awaitable<Reply> handleApproveCNH(App& app, const Request& req) {
  return changeRow(app, req, kApproveCnhRoute);
}
asio::awaitable<Reply> handleRejectCNH(App& app, const Request& req) {
  return changeRow(app, req, kRejectCnhRoute);
}
asio::awaitable<Reply> handleVerifyUser(App& app, const Request& req) {
  return changeRow(app, req, kVerifyUserRoute);
}
asio::awaitable<Reply> handleSuspendUser(App& app, const Request& req) {
  return changeRow(app, req, kSuspendUserRoute);
}
asio::awaitable<Reply> handleVerifyVehicle(App& app, const Request& req) {
  return changeRow(app, req, kVerifyVehicleRoute);
}
asio::awaitable<Reply> handleDeleteRide(App& app, const Request& req) {
  return changeRow(app, req, kDeleteRideRoute);
}
asio::awaitable<Reply> handleDeleteUser(App& app, const Request& req) {
  return changeRow(app, req, kDeleteUserRoute);
}
asio::awaitable<Reply> handleUpdateRideStatus(App& app, const Request& req) {
  return changeRow(app, req, kRideStatusRoute);
}

}  // namespace velmio
