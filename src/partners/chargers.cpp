// A charger's status, switched by the partner that owns its point (or an
// administrator).
#include <string>
#include <utility>

#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "db/sql_args.hpp"
#include "partners/handlers.hpp"
#include "partners/login_gate.hpp"

namespace velmio {
namespace {


struct ChargerBody {
  std::string chargerId;
  std::string status;
};

const Fields<ChargerBody> kChargerFields = {
    field("chargerId", &ChargerBody::chargerId),
    field("status", &ChargerBody::status),
};

constexpr const char* kChargerOwner =
    "SELECT pp.\"userId\" FROM \"Charger\" c "
    "JOIN \"PartnerPoint\" p ON p.id = c.\"pointId\" "
    "JOIN \"PartnerProfile\" pp ON pp.id = p.\"partnerProfileId\" "
    "WHERE c.id = $1";
constexpr const char* kSetChargerStatus =
    "UPDATE \"Charger\" SET status = $2::\"ChargerStatus\", \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $1 RETURNING *";

}  // namespace

asio::awaitable<Reply> handleToggleChargerStatus(App& app, const Request& req) {
  GateResult login = partners::requireLogin(app, req);
  if (!login) co_return login.reply;

  ChargerBody in;
  if (auto bad = readBody(req, in, kChargerFields)) co_return *bad;
  if (in.chargerId.empty() || in.status.empty()) co_return writeError(400, "Campos obrigatórios ausentes.");

  auto findOwner = app.pool->query(kChargerOwner, args(in.chargerId));
  db::Result owner = co_await std::move(findOwner);
  if (owner.sendFailed()) co_return writeError(500, "Erro: " + owner.error()->text);
  if (!owner.ok() || owner.rows() == 0) co_return writeError(404, "");
  // Only the partner whose point holds the charger, or an administrator.
  GateResult gate = requireSelf(app, req, owner.text(0, 0));
  if (!gate) co_return gate.reply;

  // A status outside the enum is refused while the update runs: no row, 404.
  auto setStatus = app.pool->query(kSetChargerStatus, args(in.chargerId, in.status));
  db::Result r = co_await std::move(setStatus);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  if (rows.rows.empty()) co_return writeError(404, "");
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
