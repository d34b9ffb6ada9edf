// POST /auth/register.
#include <algorithm>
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
#include "text/uuid.hpp"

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

// E-mails are one account whatever their letter case: looked up, and checked
// again under a lock of that e-mail inside the inserting transaction, so two
// registrations at once of "Ana@x" and "ana@x" make one account.
constexpr const char* kFindEmail = "SELECT id FROM \"User\" WHERE lower(email) = lower($1) LIMIT 1";
// The two-key form, in a key space of its own ("User"), keeps these locks
// apart from the others the service takes. The insert is a statement of its
// own after the lock, so it sees a row the lock's previous holder committed.
constexpr const char* kLockEmail = "SELECT pg_advisory_xact_lock(1433625970, hashtext(lower($1)))";
constexpr const char* kInsertUser =
    "INSERT INTO \"User\" (id, name, email, password, phone, role, verified, suspended) "
    "SELECT $1, $2, $3, $4, $5, 'PASSENGER', false, false "
    "WHERE NOT EXISTS (SELECT 1 FROM \"User\" WHERE lower(email) = lower($3)) RETURNING id";

constexpr std::string_view kRegisterFieldsMissing = "Nome, e-mail e senha sao obrigatorios.";
constexpr std::string_view kEmailShape = "E-mail invalido: use o formato nome@dominio.";
constexpr std::string_view kPasswordShort = "A senha deve ter pelo menos 8 caracteres.";
constexpr std::string_view kEmailTaken = "E-mail ja cadastrado.";
constexpr std::string_view kCreateFailed = "Erro ao criar usuario";
constexpr std::string_view kTooMany = "Muitos cadastros a partir deste endereco. Tente novamente mais tarde.";
constexpr std::string_view kBusy = "Servico ocupado. Tente novamente em instantes.";
constexpr std::string_view kRole = "PASSENGER";
constexpr std::size_t kMinPasswordCharacters = 8;

bool blank(std::string_view s) { return trimmedEmail(s).empty(); }

// Characters, not bytes: "senhaçã1" is eight.
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first rule the request breaks, as its 400 message.
std::optional<std::string_view> refusal(const RegisterRequest& in, const std::string& email) {
  if (blank(in.name) || email.empty() || in.password.empty()) return kRegisterFieldsMissing;
  if (!looksLikeEmail(email)) return kEmailShape;
  if (characters(in.password) < kMinPasswordCharacters) return kPasswordShort;
  return std::nullopt;
}

}  // namespace

asio::awaitable<Reply> handleRegister(App& app, const Request& req) {
  RegisterRequest in;
  if (auto bad = readBody(req, in, registerFields())) co_return *bad;
  // Stored as typed, less the white space around it: letter case is kept
  // for showing, and ignored by every comparison.
  const std::string email = trimmedEmail(in.email);
  if (auto rule = refusal(in, email)) co_return writeError(400, *rule);

  const std::string address = clientAddressOf(req);
  if (auto refused = registrationRefusal(address)) co_return throttledReply(*refused, kTooMany);

  // A lookup that fails for a database error goes on: the insert then reports it.
  // (Statement arguments are built as named vectors: g++ 12 rejects a braced
  // list inside a co_await expression.)
  std::vector<db::Arg> lookupArgs{email};
  db::Result existing = co_await app.pool->query(kFindEmail, std::move(lookupArgs));
  if (existing.ok() && existing.rows() > 0) co_return writeError(401, kEmailTaken);

  auto slot = co_await passwordSlots().take(address);
  if (!slot) co_return throttledReply({ThrottleCause::AddressBusy, std::chrono::seconds(1)}, kTooMany);
  HashOutcome hashed = co_await hashPasswordBounded(app, std::move(in.password));
  slot.reset();
  if (hashed.busy) co_return throttledReply({ThrottleCause::HashingQueue, std::chrono::seconds(1)}, kBusy);
  if (!hashed.hash) co_return writeError(500, kCreateFailed);

  const std::string id = newUuid();
  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return writeError(500, std::string(kCreateFailed) + ": " + b.error->text);
  std::vector<db::Arg> lockArgs{email};
  db::Result inserted = co_await b.tx->query(kLockEmail, std::move(lockArgs));
  if (inserted.ok()) {
    std::vector<db::Arg> insertArgs{id, in.name, email, *hashed.hash, db::Arg(in.phone)};
    inserted = co_await b.tx->query(kInsertUser, std::move(insertArgs));
  }
  if (!inserted.ok()) {
    co_await b.tx->rollback();
    co_return writeError(500, std::string(kCreateFailed) + ": " + inserted.error()->text);
  }
  if (auto failed = co_await b.tx->commit())
    co_return writeError(500, std::string(kCreateFailed) + ": " + failed->text);
  // Registered meanwhile by another request.
  if (inserted.rows() == 0) co_return writeError(401, kEmailTaken);

  auto token = signToken(*app.secret, id, email, kRole);
  if (!token) co_return writeError(500, kTokenFailed);

  co_return writeJSON(201, sessionReply(*token, id, in.name, email, std::string(kRole), false));
}

}  // namespace velmio
