// A partner application: makes the caller a partner at once and stores (or
// rewrites) an unverified partner profile that an administrator approves later.
#include <string>

#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "text/uuid.hpp"
#include "db/sql_args.hpp"
#include "partners/handlers.hpp"
#include "partners/login_gate.hpp"

namespace velmio {
namespace {


struct ApplyBody {
  std::string companyName;
  std::string tradeName;
  std::string cnpj;
  std::string phone;
  std::string type;
};

const Fields<ApplyBody> kApplyFields = {
    field("companyName", &ApplyBody::companyName), field("tradeName", &ApplyBody::tradeName),
    field("cnpj", &ApplyBody::cnpj),               field("phone", &ApplyBody::phone),
    field("type", &ApplyBody::type),
};

constexpr const char* kDefaultPartnerType = "ENERGY_RECHARGE";

constexpr const char* kCnpjHolder = "SELECT id FROM \"PartnerProfile\" WHERE cnpj = $1 LIMIT 1";
constexpr const char* kMakePartner =
    "UPDATE \"User\" SET role = 'PARTNER'::\"UserRole\", \"updatedAt\" = CURRENT_TIMESTAMP WHERE id = $1";
// One profile per user: a new application rewrites it and keeps its id.
constexpr const char* kUpsertProfile =
    "INSERT INTO \"PartnerProfile\" (id, \"userId\", \"companyName\", \"tradeName\", cnpj, phone, type, verified) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7::\"PartnerType\", false) "
    "ON CONFLICT (\"userId\") DO UPDATE SET \"companyName\" = EXCLUDED.\"companyName\", "
    "\"tradeName\" = EXCLUDED.\"tradeName\", cnpj = EXCLUDED.cnpj, phone = EXCLUDED.phone, "
    "type = EXCLUDED.type, verified = false, \"updatedAt\" = CURRENT_TIMESTAMP "
    "RETURNING *";

}  // namespace

asio::awaitable<Reply> handlePartnerApply(App& app, const Request& req) {
  GateResult gate = partners::requireLogin(app, req);
  if (!gate) co_return gate.reply;
  const std::string userId = gate.claims->sub;

  ApplyBody in;
  if (auto bad = readBody(req, in, kApplyFields)) co_return *bad;
  if (in.companyName.empty() || in.cnpj.empty())
    co_return writeError(400, "Razão Social e CNPJ são obrigatórios.");
  if (in.type.empty()) in.type = kDefaultPartnerType;

  // A failed lookup counts as no holder.
  auto findHolder = app.pool->query(kCnpjHolder, args(in.cnpj));
  db::Result holder = co_await std::move(findHolder);
  if (holder.ok() && holder.rows() > 0) co_return writeError(400, "Este CNPJ já está cadastrado.");

  // The role change and the profile are one transaction: a refused profile
  // (a type the database does not know, say) leaves the caller's role as it
  // was. The role change's own outcome is not part of the reply.
  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return writeError(500, "Erro: " + b.error->text);
  auto makePartner = b.tx->query(kMakePartner, args(userId));
  co_await std::move(makePartner);

  auto upsert = b.tx->query(
      kUpsertProfile, args(newUuid(), userId, in.companyName, in.tradeName, in.cnpj, in.phone, in.type));
  db::Result written = co_await std::move(upsert);
  RowsResult rows = rowsToMaps(written);
  if (written.sendFailed() || rows.rows.empty()) {
    co_await b.tx->rollback();
    if (written.sendFailed()) co_return writeError(500, "Erro: " + written.error()->text);
    if (rows.error)
      if (auto missing = missingRowReply(*rows.error, "PartnerProfile")) co_return *missing;
    co_return writeError(500, "Falha ao aplicar parceiro");
  }
  auto commit = b.tx->commit();
  if (auto failed = co_await std::move(commit)) co_return writeError(500, "Erro: " + failed->text);
  co_return writeJSON(201, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
