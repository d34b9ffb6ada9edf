// System settings: the list with its seeded defaults, and the upsert by key.
#include "admin/settings.hpp"

#include <algorithm>
#include <string>

#include "admin/handlers.hpp"
#include "db/db_replicas.hpp"
#include "db/sql_args.hpp"
#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "text/uuid.hpp"

namespace velmio {
namespace admin {
namespace {

constexpr const char* kListSettings = R"(SELECT * FROM "SystemSetting")";
// A concurrent first read may store the same default first; this one then
// stores nothing and leaves the default out of its list.
constexpr const char* kSeedSetting =
    R"(INSERT INTO "SystemSetting" (id, key, value) VALUES ($1, $2, $3) ON CONFLICT (key) DO NOTHING)";
// The id in $1 is used just when the key is new; on a conflict the stored row keeps its own id.
// RETURNING gives a row in both cases, and that row is the reply of handleUpdateSetting.
constexpr const char* kUpsertSetting =
    R"(INSERT INTO "SystemSetting" (id, key, value) VALUES ($1, $2, $3)
       ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value, "updatedAt" = CURRENT_TIMESTAMP
       RETURNING *)";

struct DefaultSetting {
  const char* key;
  const char* value;
};
constexpr DefaultSetting kDefaults[] = {{"base_fare", "2.00"}, {"price_multiplier", "1.5"}};

// A row whose "key" is absent or not a text counts as no match, so str() is not reached for it.
bool hasKey(const std::vector<RowMap>& rows, std::string_view key) {
  return std::any_of(rows.begin(), rows.end(), [key](const RowMap& row) {
    auto it = row.find("key");
    return it != row.end() && it->second.isString() && it->second.str() == key;
  });
}

struct SettingBody {
  std::string key;
  std::string value;
};
const Fields<SettingBody> kSettingFields = {field("key", &SettingBody::key),
                                            field("value", &SettingBody::value)};

}  // namespace

boost::asio::awaitable<RowsResult> getSettings(App& app) {
  auto read = app.pool->query(kListSettings);
  RowsResult settings = rowsToMaps(co_await std::move(read));
  // With only base_fare stored, this is false and the loop below seeds price_multiplier alone.
  const bool complete = std::all_of(std::begin(kDefaults), std::end(kDefaults),
                                    [&settings](const DefaultSetting& d) { return hasKey(settings.rows, d.key); });
  // Once both defaults are stored, a read ends here after one query. A failed read leaves here
  // too, so it is not mistaken for an empty table and seeded.
  if (settings.error || complete) co_return settings;

  // Defaults are stored on the primary, and the list they complete is the
  // primary's (a replica's may not have the latest rows yet).
  db::Pool& primary = db::primaryOf(*app.pool);
  // Compares addresses: when the pool is its own primary, the rows just read are kept. Otherwise
  // the reread replaces the first list whole, so no row appears twice.
  if (&primary != app.pool.get()) {
    auto reread = primary.query(kListSettings);
    settings = rowsToMaps(co_await std::move(reread));
    if (settings.error) co_return settings;
  }
  std::vector<RowMap> seeded;
  for (const DefaultSetting& d : kDefaults) {
    // Asked again because the primary may already hold a default that the first read lacked.
    if (hasKey(settings.rows, d.key)) continue;
    // Kept in a variable because the insert returns no row: the object listed below is built from
    // the values sent, with updatedAt left null since it is not read back.
    const std::string id = newUuid();
    auto seed = primary.query(kSeedSetting, args(id, d.key, d.value));
    db::Result stored = co_await std::move(seed);
    // affected() is 0 when ON CONFLICT skipped the insert, so only a row stored by this very call
    // joins the list.
    if (!stored.ok() || stored.affected() != 1) continue;
    seeded.push_back(RowMap{{"id", Json(id)}, {"key", Json(d.key)}, {"value", Json(d.value)},
                            {"updatedAt", Json()}});
  }
  for (auto& row : seeded) settings.rows.push_back(std::move(row));
  co_return settings;
}

}  // namespace admin

asio::awaitable<Reply> handleGetSettings(App& app, const Request& req) {
  // The gate comes before getSettings, which may insert rows, so a refused caller causes no write.
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  RowsResult settings = co_await admin::getSettings(app);
  if (settings.error) co_return writeError(500, "Erro: " + settings.error->text);
  co_return writeJSON(200, toJsonList(std::move(settings.rows)));
}

asio::awaitable<Reply> handleUpdateSetting(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  admin::SettingBody body;
  if (auto bad = readBody(req, body, admin::kSettingFields)) co_return *bad;
  // An empty value is refused like an empty key, so a setting cannot be blanked through this
  // route.
  if (body.key.empty() || body.value.empty()) co_return writeError(400, "");

  auto upsert = app.pool->query(admin::kUpsertSetting, args(newUuid(), body.key, body.value));
  db::Result r = co_await std::move(upsert);
  RowsResult rows = rowsToMaps(r);
  if (rows.error) co_return writeError(500, "Erro: " + rows.error->text);
  if (rows.rows.empty()) co_return writeError(500, "Erro: no rows in result set");
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
