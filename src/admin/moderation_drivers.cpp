// GET /admin/drivers: every driver, newest first, each with its vehicles.
#include "admin/handlers.hpp"
#include "admin/related_rows.hpp"
#include "auth/gates.hpp"
#include "core/reply.hpp"

namespace velmio {
namespace {

constexpr const char* kDrivers =
    R"(SELECT * FROM "User" WHERE role = 'DRIVER'::"UserRole" ORDER BY "createdAt" DESC)";
constexpr const char* kVehiclesOfDrivers =
    R"(SELECT * FROM "Vehicle" WHERE "driverId" IN (SELECT jsonb_array_elements_text($1::jsonb)))";

}  // namespace

asio::awaitable<Reply> handleAdminDrivers(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  auto read = app.pool->query(kDrivers);
  db::Result listed = co_await std::move(read);
  RowsResult drivers = rowsToMaps(listed);
  if (drivers.error) co_return writeError(500, "Erro: " + drivers.error->text);
  for (auto& driver : drivers.rows) stripPassword(driver);

  // One read for all drivers' vehicles; when it fails the drivers go without them.
  std::vector<std::string> ids;
  admin::collectIds(drivers.rows, "id", ids);
  RowsResult vehicles = co_await admin::rowsForIds(*app.pool, kVehiclesOfDrivers, ids);
  if (!vehicles.error)
    admin::attachMany(drivers.rows, "id", admin::groupBy(std::move(vehicles.rows), "driverId"), "vehicles");
  co_return writeJSON(200, toJsonList(std::move(drivers.rows)));
}

}  // namespace velmio
