// GET /admin/drivers: every driver, newest first, each with its vehicles.
#include "admin/handlers.hpp"
#include "admin/related_rows.hpp"
#include "admin/row_replies.hpp"
#include "routing/row_writer.hpp"
#include "db/sql_args.hpp"
#include "auth/gates.hpp"
#include "routing/reply.hpp"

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
  const db::Result listed = co_await std::move(read);
  if (!listed.ok()) co_return writeError(500, "Erro: " + listed.error()->text);
  const RowWriter drivers(listed, "password");

  // One read for all drivers' vehicles; when it fails the drivers go without them.
  std::vector<std::string> ids;
  collectIds(drivers, "id", ids);
  auto readVehicles = app.pool->query(kVehiclesOfDrivers, args(admin::idArray(ids)));
  const db::Result vehicles = co_await std::move(readVehicles);
  const RowWriter vehicleRows(vehicles);
  const RowsByText vehiclesOf = rowsBy(vehicleRows, "driverId");

  std::string out;
  std::string driverVehicles;  // one driver's, rewritten just before the driver is written
  writeList(out, drivers, [&, idOf = drivers.column("id")](int row) {
    Extras extras;
    if (!vehicles.ok()) return extras;
    driverVehicles.clear();
    writeGroup(driverVehicles, vehicleRows, vehiclesOf, drivers.text(row, idOf));
    extras.emplace_back("vehicles", driverVehicles);
    return extras;
  });
  co_return jsonTextReply(200, std::move(out));
}

}  // namespace velmio
