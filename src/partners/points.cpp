// A partner point: a recharge location of the caller's partner profile, also
// published as a public energy point.
#include <string>
#include <utility>

#include "text/float_text.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "text/uuid.hpp"
#include "db/sql_args.hpp"
#include "partners/handlers.hpp"
#include "partners/login_gate.hpp"

namespace velmio {
namespace {


// Coordinates are held as text so that the handler can tell a missing one from a real zero: an
// empty string is refused, while "0" passes.
struct PointBody {
  std::string name;
  std::string latitude;
  std::string longitude;
  std::string address;
  std::string city;
  std::string state;
  Json openingHours;  // any JSON value; null when absent
};

const Fields<PointBody> kPointFields = {
    field("name", &PointBody::name),       field("latitude", &PointBody::latitude),
    field("longitude", &PointBody::longitude), field("address", &PointBody::address),
    field("city", &PointBody::city),       field("state", &PointBody::state),
    field("openingHours", &PointBody::openingHours),
};

constexpr const char* kEnergyPointType = "Recarga VelmioRede";
constexpr const char* kEnergyPointDescription = "Carregador Parceiro - ";

// Used when openingHours is absent or null in the body; an explicit empty object is not null and
// is stored as given.
Json defaultOpeningHours() {
  JsonObject hours;
  hours["Segunda-Sexta"] = "08:00 - 18:00";
  return Json(std::move(hours));
}

// The handler reads the id as column 0, so it must stay first in the list; tradeName is read by
// name.
constexpr const char* kCallerProfile =
    "SELECT id, \"tradeName\" FROM \"PartnerProfile\" WHERE \"userId\" = $1 LIMIT 1";
// RETURNING * hands back the stored row, columns filled by the database included, and that row
// becomes the 201 body.
constexpr const char* kInsertPoint =
    "INSERT INTO \"PartnerPoint\" (id, \"partnerProfileId\", name, latitude, longitude, address, city, state, "
    "\"openingHours\") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb) RETURNING *";
constexpr const char* kInsertEnergyPoint =
    "INSERT INTO \"EnergyPoint\" (id, name, description, lat, lng, \"isActive\", address, type) "
    "VALUES ($1, $2, $3, $4, $5, true, $6, $7)";

}  // namespace

// Runs the gate, the body checks, the profile lookup, the point and then its public twin. Each
// failure up to the point ends the request there, so no public entry is written for a point that
// was not stored.
asio::awaitable<Reply> handleCreatePartnerPoint(App& app, const Request& req) {
  GateResult gate = partners::requireLogin(app, req);
  if (!gate) co_return gate.reply;

  PointBody in;
  if (auto bad = readBody(req, in, kPointFields)) co_return *bad;
  // City, state and opening hours may be missing; only these four are required.
  if (in.name.empty() || in.latitude.empty() || in.longitude.empty() || in.address.empty())
    co_return writeError(400, "Campos obrigatórios ausentes.");
  const double lat = floatOr(in.latitude, 0);
  const double lng = floatOr(in.longitude, 0);

  // The profile is found by the token's user id and not by anything in the body, so the point can
  // only go to the caller's own profile.
  auto readProfile = app.pool->query(kCallerProfile, args(gate.claims->sub));
  db::Result profile = co_await std::move(readProfile);
  if (!profile.ok() || profile.rows() == 0 || profile.isNull(0, 0))
    co_return writeError(404, "Perfil de parceiro não encontrado.");
  const std::string profileId(profile.text(0, 0));
  // A null trade name leaves the twin's description as the bare prefix.
  const std::string tradeName = profile.getText(0, "tradeName").value_or("");

  // A value the writer cannot encode becomes "", which the cast refuses.
  const std::string hours = toJson(in.openingHours.isNull() ? defaultOpeningHours() : in.openingHours);
  // Arguments bind by position, $1 to $9, so their order must follow the column list.
  auto insertPoint = app.pool->query(
      kInsertPoint, args(newUuid(), profileId, in.name, lat, lng, in.address, in.city, in.state, hours));
  db::Result point = co_await std::move(insertPoint);
  RowsResult rows = rowsToMaps(point);
  if (rows.error)
    if (auto missing = missingRowReply(*rows.error, "PartnerPoint")) co_return *missing;
  // An insert that succeeds but returns no row also counts as an error, which guarantees that
  // front() has a row to give below.
  if (rows.error || rows.rows.empty()) {
    std::string text = rows.error ? rows.error->text : std::string("no rows in result set");
    co_return writeError(500, "Erro: " + text);
  }

  // The public twin is not linked to the point; the reply does not depend on it.
  auto insertTwin = app.pool->query(kInsertEnergyPoint, args(newUuid(), in.name, kEnergyPointDescription + tradeName,
                                                                lat, lng, in.address, kEnergyPointType));
  co_await std::move(insertTwin);
  co_return writeJSON(201, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
