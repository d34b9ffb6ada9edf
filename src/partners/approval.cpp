// The administrators' side of the programme: profiles waiting for approval,
// and the approval (or deactivation) that the partner is told about.
#include <string>
#include <utility>

#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "db/sql_args.hpp"
#include "notifications/handlers.hpp"
#include "partners/handlers.hpp"
#include "partners/related_rows.hpp"

namespace velmio {
namespace {


// verified starts as false, so the request deactivates the profile unless readBody() sets the
// flag.
struct ApprovalBody {
  std::string profileId;
  bool verified = false;
};

const Fields<ApprovalBody> kApprovalFields = {
    field("profileId", &ApprovalBody::profileId),
    field("verified", &ApprovalBody::verified),
};

struct ApprovalNotice {
  const char* title;
  const char* message;
};

constexpr ApprovalNotice kApproved{
    "Parceiro Aprovado!",
    "Sua proposta de parceiro comercial foi aprovada com sucesso! Bem-vindo ao ecossistema VelmioRede."};
constexpr ApprovalNotice kDeactivated{"Perfil de Parceiro Desativado",
                                      "Seu perfil de parceiro foi desativado temporariamente pela moderação."};

// Matches deactivated profiles as well as new ones: turning the flag off puts a profile back on
// this list.
constexpr const char* kPendingProfiles = "SELECT * FROM \"PartnerProfile\" WHERE verified = false";
constexpr const char* kUsersByIds =
    "SELECT * FROM \"User\" WHERE id = ANY($1::text[])";
// RETURNING hands back the updated row, so the reply needs no second read. updatedAt moves even
// when the flag stays the same.
constexpr const char* kSetVerified =
    "UPDATE \"PartnerProfile\" SET verified = $2, \"updatedAt\" = CURRENT_TIMESTAMP WHERE id = $1 RETURNING *";

}  // namespace

// Joins profiles and users in memory: the user ids are gathered from the profiles, the users are
// indexed by id, and each match is nested under "user". Only a failed profile read ends in a 500;
// with nothing pending the reply is an empty array.
asio::awaitable<Reply> handleGetPendingPartners(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;

  auto readPending = app.pool->query(kPendingProfiles);
  db::Result r = co_await std::move(readPending);
  RowsResult profiles = rowsToMaps(r);
  if (profiles.error) co_return writeError(500, "Erro: " + profiles.error->text);

  // Every profile's user in one statement; a profile whose user cannot be
  // read is listed without one.
  auto op = partners::rowsForIds(app, kUsersByIds, partners::textsOf(profiles.rows, "userId"));
  RowsResult users = co_await std::move(op);
  // The index refers to the rows held in users, so users must stay alive and unchanged while it is
  // in use.
  auto usersById = partners::indexByText(users.rows, "id");

  JsonArray out;
  out.reserve(profiles.rows.size());
  for (auto& profile : profiles.rows) {
    const std::string userId = partners::textOf(profile, "userId");
    if (!userId.empty()) {
      auto it = usersById.find(userId);
      if (it != usersById.end()) {
        // A copy, because stripPassword() edits it. That call must come before the row goes into
        // the reply, since SELECT * reads every column of the user.
        RowMap user = *it->second;
        stripPassword(user);
        profile["user"] = Json(std::move(user));
      }
    }
    out.emplace_back(std::move(profile));
  }
  co_return writeJSON(200, Json(std::move(out)));
}

asio::awaitable<Reply> handleApprovePartner(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;

  ApprovalBody in;
  if (auto bad = readBody(req, in, kApprovalFields)) co_return *bad;
  if (in.profileId.empty()) co_return writeError(400, "profileId necessário.");

  auto setVerified = app.pool->query(kSetVerified, args(in.profileId, in.verified));
  db::Result r = co_await std::move(setVerified);
  // Only a statement that could not be sent is a 500; one the database refuses leaves no rows and
  // ends as the 404 below, like an unknown id.
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  if (rows.rows.empty()) co_return writeError(404, "");
  RowMap profile = std::move(rows.rows.front());

  // Told on every call, also when the flag does not change; a notification
  // that cannot be stored does not change the reply.
  const std::string userId = partners::textOf(profile, "userId");
  if (!userId.empty()) {
    const ApprovalNotice& notice = in.verified ? kApproved : kDeactivated;
    auto op = createNotification(app, userId, notice.title, notice.message);
    // Awaited before the reply is written, so the administrator's request lasts until the
    // notification attempt is over.
    co_await std::move(op);
  }
  co_return writeJSON(200, Json(std::move(profile)));
}

}  // namespace velmio
