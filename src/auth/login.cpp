// POST /auth/login.
#include <optional>
#include <string>
#include <vector>

#include "auth/handlers.hpp"
#include "auth/session_reply.hpp"
#include "auth/password.hpp"
#include "auth/token.hpp"
#include "core/reply.hpp"

namespace velmio {
namespace {

struct LoginRequest {
  std::string email;
  std::string password;
};

const Fields<LoginRequest>& loginFields() {
  static const Fields<LoginRequest> fields = {
      field("email", &LoginRequest::email),
      field("password", &LoginRequest::password),
  };
  return fields;
}

// The e-mail is compared exactly: no trimming, no case folding.
constexpr const char* kFindUser =
    "SELECT id, email, password, role, name, verified, suspended FROM \"User\" WHERE email = $1";

constexpr std::string_view kLoginFieldsMissing = "Email e senha sao obrigatorios.";
constexpr std::string_view kWrongCredentials = "E-mail ou senha incorretos.";
constexpr std::string_view kSuspended = "Conta suspensa.";

struct UserRow {
  std::string id, email, password, role, name;
  bool verified = false;
  bool suspended = false;
};

// The row, or nullopt when a column the login needs is NULL.
std::optional<UserRow> readUser(const db::Result& r) {
  auto id = r.getText(0, "id");
  auto email = r.getText(0, "email");
  auto password = r.getText(0, "password");
  auto role = r.getText(0, "role");
  auto verified = r.getBool(0, "verified");
  auto suspended = r.getBool(0, "suspended");
  if (!id || !email || !password || !role || !verified || !suspended) return std::nullopt;
  return UserRow{*id, *email, *password, *role, r.getText(0, "name").value_or(""), *verified, *suspended};
}

}  // namespace

asio::awaitable<Reply> handleLogin(App& app, const Request& req) {
  LoginRequest in;
  if (auto bad = readBody(req, in, loginFields())) co_return *bad;
  if (in.email.empty() || in.password.empty()) co_return writeError(401, kLoginFieldsMissing);

  // Any failure to read the row (none, NULLs, database down) reads as bad credentials.
  std::vector<db::Arg> args{in.email};  // named: g++ 12 rejects a braced list inside co_await
  db::Result found = co_await app.pool->queryRow(kFindUser, std::move(args));
  std::optional<UserRow> user;
  if (found.ok()) user = readUser(found);
  if (!user) co_return writeError(401, kWrongCredentials);
  if (user->suspended) co_return writeError(401, kSuspended);

  if (!co_await checkPassword(app, std::move(in.password), user->password))
    co_return writeError(401, kWrongCredentials);

  auto token = signToken(app.secret, user->id, user->email, user->role);
  if (!token) co_return writeError(500, kTokenFailed);

  co_return writeJSON(200, sessionReply(*token, user->id, user->name, user->email, user->role,
                                         user->verified));
}

}  // namespace velmio
