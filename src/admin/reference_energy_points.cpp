// Energy points: the public list of active points and their administration.
#include "admin/float_text.hpp"
#include "admin/handlers.hpp"
#include "admin/row_replies.hpp"
#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "db/table_access.hpp"
#include "text/uuid.hpp"

namespace velmio {

namespace {

// Coordinates arrive as texts holding decimal numbers.
struct EnergyPointBody {
  std::string name, description, lat, lng, address, type;
};
const Fields<EnergyPointBody> kEnergyPointFields = {
    field("name", &EnergyPointBody::name),       field("description", &EnergyPointBody::description),
    field("lat", &EnergyPointBody::lat),         field("lng", &EnergyPointBody::lng),
    field("address", &EnergyPointBody::address), field("type", &EnergyPointBody::type)};

struct ToggleBody {
  std::string id;
  bool isActive = false;
};
const Fields<ToggleBody> kToggleFields = {field("id", &ToggleBody::id),
                                          field("isActive", &ToggleBody::isActive)};

// A coordinate text that does not hold a number is stored as 0.
double coordinateOrZero(const std::string& text) {
  // For example "-23.5" gives -23.5 and "abc" gives 0, and the create goes on either way.
  return parseFloatText(text).value_or(0.0);
}

// Coordinates of an update may be numbers or decimal texts; any other value is
// dropped from the changes rather than stored.
void normaliseCoordinates(JsonObject& changes) {
  // With {"lat": "-23.5", "lng": true}, lat becomes the number -23.5 and lng is erased, so the
  // stored lng stays as it was.
  for (const char* key : {"lat", "lng"}) {
    // A fresh find on each pass, so erasing one key cannot leave a stale iterator for the next.
    auto it = changes.find(key);
    if (it == changes.end()) continue;
    if (auto number = admin::numberOrDecimalText(it->second))
      it->second = Json(*number);
    else
      changes.erase(it);
  }
}

}  // namespace

// Has no requireAdmin gate, as the list is public; the WHERE clause keeps switched-off points out
// of it.
asio::awaitable<Reply> handleListEnergyPoints(App& app, const Request& req) {
  return admin::listReply(app, R"(SELECT * FROM "EnergyPoint" WHERE "isActive" = true)");
}

asio::awaitable<Reply> handleCreateEnergyPoint(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  EnergyPointBody body;
  if (auto bad = readBody(req, body, kEnergyPointFields)) co_return *bad;
  // The order matches $1 to $7. isActive is fixed to true in the statement, so a new point shows
  // in the public list at once.
  std::vector<db::Arg> args{newUuid(),   body.name,    body.description, coordinateOrZero(body.lat),
                            coordinateOrZero(body.lng), body.address, body.type};
  co_return co_await admin::insertReply(
      app,
      R"(INSERT INTO "EnergyPoint" (id, name, description, lat, lng, address, type, "isActive")
         VALUES ($1, $2, $3, $4, $5, $6, $7, true) RETURNING *)",
      std::move(args));
}

// Changes the columns named in the body; coordinates are normalised before updateRow takes the
// changes, so it receives them as numbers.
asio::awaitable<Reply> handleUpdateEnergyPoint(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  JsonObject changes;
  if (auto bad = readBody(req, changes)) co_return *bad;
  const std::optional<std::string> id = admin::textId(changes);
  if (!id) co_return writeError(400, "id necessario");
  normaliseCoordinates(changes);
  auto op = updateRow(*app.pool, "EnergyPoint", *id, std::move(changes));
  auto updated = co_await std::move(op);
  if (updated.error) co_return writeError(500, "Erro: " + updated.error->text);
  co_return writeJSON(200, Json(std::move(updated.row)));
}

// Sets the flag to the value sent rather than flipping it: sending true twice leaves the point
// active, and a body without isActive switches it off.
asio::awaitable<Reply> handleToggleEnergyPoint(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  ToggleBody body;
  if (auto bad = readBody(req, body, kToggleFields)) co_return *bad;
  // The flag is $1 and the id $2.
  std::vector<db::Arg> args{body.isActive, body.id};
  co_return co_await admin::changedRowReply(
      app, R"(UPDATE "EnergyPoint" SET "isActive" = $1 WHERE id = $2 RETURNING *)", std::move(args));
}

}  // namespace velmio
