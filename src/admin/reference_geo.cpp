// Countries, states and cities: creation, and the state and city lists with
// their parent row attached.
#include <map>

#include "admin/handlers.hpp"
#include "admin/row_replies.hpp"
#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "db/table_access.hpp"
#include "text/uuid.hpp"

namespace velmio {

namespace {

struct CountryBody {
  std::string name, code;
};
struct StateBody {
  std::string name, code, countryId;
};
struct CityBody {
  std::string name, stateId;
};

const Fields<CountryBody> kCountryFields = {field("name", &CountryBody::name),
                                            field("code", &CountryBody::code)};
const Fields<StateBody> kStateFields = {field("name", &StateBody::name),
                                        field("code", &StateBody::code),
                                        field("countryId", &StateBody::countryId)};
const Fields<CityBody> kCityFields = {field("name", &CityBody::name),
                                      field("stateId", &CityBody::stateId)};

// A child table listed with the row its reference column names.
struct ParentLink {
  const char* listSql;      // every child row
  const char* refColumn;    // child column holding the parent id
  const char* parentTable;  // table read with getRow
  const char* key;          // member the parent row is attached under
};

const ParentLink kStatesWithCountry{R"(SELECT * FROM "State")", "countryId", "Country", "country"};
const ParentLink kCitiesWithState{R"(SELECT * FROM "City")", "stateId", "State", "state"};

// Every child row, each with its parent attached when the reference is a
// non-empty text naming an existing row; otherwise the member is left out.
// A parent shared by many children is read once per request.
asio::awaitable<Reply> listWithParent(App& app, const Request& req, const ParentLink& link) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  auto result = co_await app.pool->query(link.listSql);
  auto rows = rowsToMaps(result);
  if (rows.error) co_return writeError(500, "Erro: " + rows.error->text);

  std::map<std::string, std::optional<RowMap>> parents;
  for (auto& row : rows.rows) {
    auto ref = row.find(link.refColumn);
    if (ref == row.end() || !ref->second.isString() || ref->second.str().empty()) continue;
    const std::string parentId = ref->second.str();
    auto cached = parents.find(parentId);
    if (cached == parents.end()) {
      auto parent = co_await getRow(*app.pool, link.parentTable, parentId);
      std::optional<RowMap> found;
      if (!parent.error) found = std::move(parent.row);
      cached = parents.emplace(parentId, std::move(found)).first;
    }
    if (cached->second) row[link.key] = Json(*cached->second);
  }
  co_return writeJSON(200, toJsonList(std::move(rows.rows)));
}

}  // namespace

asio::awaitable<Reply> handleListStates(App& app, const Request& req) {
  return listWithParent(app, req, kStatesWithCountry);
}

asio::awaitable<Reply> handleListCities(App& app, const Request& req) {
  return listWithParent(app, req, kCitiesWithState);
}

asio::awaitable<Reply> handleCreateCountry(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  CountryBody body;
  if (auto bad = readBody(req, body, kCountryFields)) co_return *bad;
  std::vector<db::Arg> args{newUuid(), body.name, body.code};
  co_return co_await admin::insertReply(
      app, R"(INSERT INTO "Country" (id, name, code) VALUES ($1, $2, $3) RETURNING *)",
      std::move(args));
}

asio::awaitable<Reply> handleCreateState(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  StateBody body;
  if (auto bad = readBody(req, body, kStateFields)) co_return *bad;
  std::vector<db::Arg> args{newUuid(), body.name, body.code, body.countryId};
  co_return co_await admin::insertReply(
      app,
      R"(INSERT INTO "State" (id, name, code, "countryId") VALUES ($1, $2, $3, $4) RETURNING *)",
      std::move(args));
}

asio::awaitable<Reply> handleCreateCity(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  CityBody body;
  if (auto bad = readBody(req, body, kCityFields)) co_return *bad;
  std::vector<db::Arg> args{newUuid(), body.name, body.stateId};
  co_return co_await admin::insertReply(
      app, R"(INSERT INTO "City" (id, name, "stateId") VALUES ($1, $2, $3) RETURNING *)",
      std::move(args));
}

}  // namespace velmio
