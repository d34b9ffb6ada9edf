// POST /auth/login.
#include <optional>
#include <string>
#include <vector>

#include "auth/email_text.hpp"
#include "auth/handlers.hpp"
#include "auth/login_throttle.hpp"
#include "auth/password.hpp"
#include "auth/password_slots.hpp"
#include "auth/session_reply.hpp"
#include "auth/token.hpp"
#include "routing/reply.hpp"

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

// The e-mail is compared without regard to case or the white space around
// it. Should two stored rows differ only in case, the one spelled exactly as
// typed wins, then the oldest account.
constexpr const char* kFindUser =
    "SELECT id, email, password, role, name, verified, suspended FROM \"User\" "
    "WHERE lower(email) = lower($1) ORDER BY (email = $1) DESC, \"createdAt\", id LIMIT 1";

constexpr std::string_view kLoginFieldsMissing = "Email e senha sao obrigatorios.";
constexpr std::string_view kWrongCredentials = "E-mail ou senha incorretos.";
constexpr std::string_view kSuspended = "Conta suspensa.";
constexpr std::string_view kTooManyFailures = "Muitas tentativas de login. Tente novamente mais tarde.";
constexpr std::string_view kBusy = "Servico ocupado. Tente novamente em instantes.";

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

  const std::string account = throttleAccountKey(in.email);
  const std::string address = clientAddressOf(req);
  if (auto refused = loginRefusal(account, address)) co_return throttledReply(*refused, kTooManyFailures);

  // Any failure to read the row (none, NULLs, database down) reads as bad
  // credentials, after the same password work as a known account.
  std::vector<db::Arg> args{trimmedEmail(in.email)};  // named: g++ 12 rejects a braced list inside co_await
  db::Result found = co_await app.pool->queryRow(kFindUser, std::move(args));
  std::optional<UserRow> user;
  if (found.ok()) user = readUser(found);

  // A few checks per address at once; the rest wait here, and are judged
  // again when their turn comes (the first ones may have failed meanwhile).
  auto slot = co_await passwordSlots().take(address);
  if (!slot) co_return throttledReply({ThrottleCause::AddressBusy, std::chrono::seconds(1)}, kTooManyFailures);
  if (auto refused = loginRefusal(account, address)) co_return throttledReply(*refused, kTooManyFailures);
  std::string stored = user ? user->password : std::string(kUnknownAccountHash);
  CheckOutcome checked = co_await checkPasswordBounded(app, std::move(in.password), std::move(stored));
  slot.reset();  // the next check of this address may start now
  if (checked.busy) co_return throttledReply({ThrottleCause::HashingQueue, std::chrono::seconds(1)}, kBusy);
  if (!user || !checked.match) {
    // A database that did not answer is no one's failure.
    const bool answered = found.ok() || found.error()->kind == db::Error::Kind::NoRows;
    if (answered) loginFailed(account, address);
    co_return writeError(401, kWrongCredentials);
  }
  loginSucceeded(account, address);
  // Told only to whoever knows the password: the e-mail alone reveals nothing.
  if (user->suspended) co_return writeError(401, kSuspended);

  auto token = signToken(*app.secret, user->id, user->email, user->role);
  if (!token) co_return writeError(500, kTokenFailed);

  co_return writeJSON(200, sessionReply(*token, user->id, user->name, user->email, user->role,
                                         user->verified));
}

}  // namespace velmio
