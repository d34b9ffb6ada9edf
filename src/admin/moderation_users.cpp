// Direct user administration: creation and changes. Passwords are stored only
// as bcrypt hashes, made on the worker pool, and never sent back.
#include <optional>
#include <string>

#include "admin/handlers.hpp"
#include "admin/row_replies.hpp"
#include "db/sql_args.hpp"
#include "admin/tx_pool.hpp"
#include "auth/gates.hpp"
#include "auth/password.hpp"
#include "auth/rights_refresh.hpp"
#include "routing/reply.hpp"
#include "db/table_access.hpp"
#include "text/uuid.hpp"

namespace velmio {
namespace {


struct NewUser {
  std::string name;
  std::string email;
  std::string password;
  std::string phone;
  std::string role;
};
const Fields<NewUser> kNewUserFields = {
    field("name", &NewUser::name),         field("email", &NewUser::email),
    field("password", &NewUser::password), field("phone", &NewUser::phone),
    field("role", &NewUser::role),
};

constexpr const char* kDefaultRole = "PASSENGER";
constexpr const char* kInsertUser =
    R"(INSERT INTO "User" (id, name, email, password, phone, role) VALUES ($1, $2, $3, $4, $5, $6::"UserRole"))";
constexpr const char* kSetRole =
    R"(UPDATE "User" SET role = $1::"UserRole", "updatedAt" = CURRENT_TIMESTAMP WHERE id = $2 RETURNING *)";

// User rows in this file leave through here, so the hash is stripped before the row becomes JSON.
Reply userReply(int status, RowMap user) {
  stripPassword(user);
  return writeJSON(status, Json(std::move(user)));
}

// The role a change body sets on its own: a non-empty text.
std::optional<std::string> roleChange(const JsonObject& changes) {
  // An empty text or a non-text value gives nullopt, and handleUpdateUser then takes the path
  // without a transaction.
  auto it = changes.find("role");
  if (it == changes.end() || !it->second.isString() || it->second.str().empty()) return std::nullopt;
  return it->second.str();
}

// The columns first, then the role, in one transaction: a role the database
// refuses leaves nothing written.
asio::awaitable<Reply> updateWithRole(App& app, std::string id, JsonObject changes, std::string role) {
  // id, changes and role are taken by value because the coroutine suspends several times and must
  // own them.
  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return writeError(500, "Erro: " + b.error->text);
  // Lets updateRow run on the open transaction as if it were the pool, so its change and the role
  // change commit or roll back together.
  admin::TxPool inTx(*b.tx);

  // changes no longer holds role here: the caller erased it, so only kSetRole writes that column.
  auto op = updateRow(inTx, "User", id, std::move(changes));
  RowResult updated = co_await std::move(op);
  if (updated.error) {
    co_await b.tx->rollback();
    co_return writeError(500, "Erro: " + updated.error->text);
  }
  // Runs last, so its RETURNING * row shows the new columns as well as the role and serves as the
  // answer without another read.
  auto setRole = b.tx->queryRow(kSetRole, args(role, id));
  db::Result withRole = co_await std::move(setRole);
  if (!withRole.ok()) {
    co_await b.tx->rollback();
    co_return writeError(500, "Erro: " + withRole.error()->text);
  }
  if (auto failed = co_await b.tx->commit()) co_return writeError(500, "Erro: " + failed->text);
  // Waits for the commit because app.pool works outside this transaction and could not see its
  // uncommitted changes.
  co_await rightsChanged(*app.pool, id);
  RowsResult rows = rowsToMaps(withRole);
  co_return userReply(200, std::move(rows.rows.front()));
}

}  // namespace

// Hashes, inserts, then reads the row back by the id made here, because the insert itself returns
// no row.
asio::awaitable<Reply> handleCreateUser(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  NewUser in;
  if (auto bad = readBody(req, in, kNewUserFields)) co_return *bad;
  // Covers an absent role as well as an empty one, as both leave the member empty.
  if (in.role.empty()) in.role = kDefaultRole;

  auto hashing = hashPassword(app, std::move(in.password));
  std::optional<std::string> hash = co_await std::move(hashing);
  // Without a hash nothing is written.
  if (!hash) co_return writeError(500, "Erro");

  const std::string id = newUuid();
  auto insert = app.pool->query(kInsertUser, args(id, in.name, in.email, *hash, in.phone, in.role));
  db::Result inserted = co_await std::move(insert);
  if (!inserted.ok()) co_return writeError(500, "Erro: " + inserted.error()->text);

  auto readBack = getRow(*app.pool, "User", id);
  RowResult created = co_await std::move(readBack);
  if (created.error) co_return writeError(500, "Erro: " + created.error->text);
  co_return userReply(201, std::move(created.row));
}

// Updates the columns the body names. A usable role sends the work through updateWithRole;
// otherwise one updateRow on the pool does it.
asio::awaitable<Reply> handleUpdateUser(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  JsonObject changes;
  if (auto bad = readBody(req, changes)) co_return *bad;
  std::optional<std::string> id = admin::textId(changes);
  if (!id) co_return writeError(400, "id necessario");

  // Only a hash ever reaches the column; a password that is not a text is dropped.
  if (auto pw = changes.find("password"); pw != changes.end()) {
    if (!pw->second.isString()) {
      changes.erase(pw);
    } else {
      // Replaces the plain text under the same key, so later steps treat the hash like any other
      // column value.
      auto hashing = hashPassword(app, pw->second.str());
      std::optional<std::string> hash = co_await std::move(hashing);
      if (!hash) co_return writeError(500, "Erro");
      changes["password"] = Json(std::move(*hash));
    }
  }

  // The id only selects the row, so it leaves the changes before they are written as columns.
  changes.erase("id");
  if (std::optional<std::string> role = roleChange(changes)) {
    changes.erase("role");
    auto update = updateWithRole(app, std::move(*id), std::move(changes), std::move(*role));
    co_return co_await std::move(update);
  }
  auto op = updateRow(*app.pool, "User", *id, std::move(changes));
  RowResult updated = co_await std::move(op);
  if (updated.error) co_return writeError(500, "Erro: " + updated.error->text);
  // The change may have set suspended.
  co_await rightsChanged(*app.pool, *id);
  co_return userReply(200, std::move(updated.row));
}

}  // namespace velmio
