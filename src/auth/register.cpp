// POST /auth/register.
#include <optional>
#include <string>
#include <vector>

#include "auth/handlers.hpp"
#include "auth/session_reply.hpp"
#include "auth/password.hpp"
#include "auth/token.hpp"
#include "core/reply.hpp"
#include "core/uuid.hpp"

namespace velmio {
namespace {

struct RegisterRequest {
  std::string name;
  std::string email;
  std::string password;
  std::optional<std::string> phone;  // absent or null: NULL; otherwise kept, even empty
};

const Fields<RegisterRequest>& registerFields() {
  static const Fields<RegisterRequest> fields = {
      field("name", &RegisterRequest::name),
      field("email", &RegisterRequest::email),
      field("password", &RegisterRequest::password),
      field("phone", &RegisterRequest::phone),
  };
  return fields;
}

constexpr const char* kFindEmail = "SELECT id FROM \"User\" WHERE email = $1";
constexpr const char* kInsertUser =
    "INSERT INTO \"User\" (id, name, email, password, phone, role, verified, suspended) "
    "VALUES ($1, $2, $3, $4, $5, 'PASSENGER', false, false)";

constexpr std::string_view kRegisterFieldsMissing = "Nome, e-mail e senha sao obrigatorios.";
constexpr std::string_view kEmailTaken = "E-mail ja cadastrado.";
constexpr std::string_view kCreateFailed = "Erro ao criar usuario";
constexpr std::string_view kRole = "PASSENGER";

}  // namespace

asio::awaitable<Reply> handleRegister(App& app, const Request& req) {
  RegisterRequest in;
  if (auto bad = readBody(req, in, registerFields())) co_return *bad;
  if (in.name.empty() || in.email.empty() || in.password.empty())
    co_return writeError(400, kRegisterFieldsMissing);

  // A lookup that fails for a database error goes on: the insert then reports it.
  // (Statement arguments are built as named vectors: g++ 12 rejects a braced
  // list inside a co_await expression.)
  std::vector<db::Arg> lookupArgs{in.email};
  db::Result existing = co_await app.pool->query(kFindEmail, std::move(lookupArgs));
  if (existing.ok() && existing.rows() > 0) co_return writeError(401, kEmailTaken);

  auto hash = co_await hashPassword(app, std::move(in.password));
  if (!hash) co_return writeError(500, kCreateFailed);

  const std::string id = newUuid();
  std::vector<db::Arg> insertArgs{id, in.name, in.email, *hash, db::Arg(in.phone)};
  db::Result inserted = co_await app.pool->query(kInsertUser, std::move(insertArgs));
  if (!inserted.ok())
    co_return writeError(500, std::string(kCreateFailed) + ": " + inserted.error()->text);

  auto token = signToken(app.secret, id, in.email, kRole);
  if (!token) co_return writeError(500, kTokenFailed);

  co_return writeJSON(201, sessionReply(*token, id, in.name, in.email, std::string(kRole), false));
}

}  // namespace velmio
