// The three wallet routes. Reading a wallet and setting its Pix key act for
// the token's subject: there a body's userId never names another user's
// wallet. A deposit is an administrator recording money the user paid in
// outside the service, so it names its user in the body.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "finance/handlers.hpp"
#include "finance/related_rows.hpp"
#include "db/sql_args.hpp"
#include "finance/wallet.hpp"

namespace velmio {
namespace {


constexpr std::string_view kUserIdRequired = "userId required";
constexpr std::string_view kAmountAboveZero = "amount deve ser um numero maior que zero (em reais).";

constexpr const char* kRecentTxns =
    "SELECT * FROM \"PaymentTxn\" WHERE \"payerId\" = $1 OR \"receiverId\" = $1 "
    "ORDER BY \"createdAt\" DESC LIMIT 20";
constexpr const char* kSetPix =
    "UPDATE \"Wallet\" SET \"pixKey\" = $1, \"pixName\" = $2, \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $3 RETURNING *";
// One additive statement, so simultaneous movements never overwrite each other.
constexpr const char* kDeposit =
    "UPDATE \"Wallet\" SET balance = balance + $1, \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $2 RETURNING *";

struct PixRequest {
  std::string userId;
  std::string pixKey;
  std::string pixName;
};

struct DepositRequest {
  std::string userId;
  std::optional<double> amount;
};

const Fields<PixRequest>& pixFields() {
  static const Fields<PixRequest> fields = {field("userId", &PixRequest::userId),
                                            field("pixKey", &PixRequest::pixKey),
                                            field("pixName", &PixRequest::pixName)};
  return fields;
}

const Fields<DepositRequest>& depositFields() {
  static const Fields<DepositRequest> fields = {field("userId", &DepositRequest::userId),
                                                field("amount", &DepositRequest::amount)};
  return fields;
}

// The user a wallet change acts for: the subject of a valid token. Without
// one the body's userId would name the user, which the self gate refuses
// (401); an empty subject is refused with 400.
std::optional<Reply> actingUser(const App& app, const Request& req, std::string_view bodyUserId,
                                std::string& userId) {
  auto subject = userIdFromReq(app, req);
  if (!subject) return requireSelf(app, req, bodyUserId).reply;
  if (subject->empty()) return writeError(400, kUserIdRequired);
  userId = std::move(*subject);
  return std::nullopt;
}

// The reply when the user's wallet could not be read or created: 404 when
// the user does not exist, else 500 with the database's text.
Reply walletFailure(const db::Error& e) {
  if (auto missing = missingRowReply(e, "Wallet")) return *missing;
  return writeError(500, "Erro: " + e.text);
}

// The wallet row an update returned: 500 when it could not be sent, 404 when
// no row came back.
Reply updatedWallet(const db::Result& r, int status) {
  if (r.sendFailed()) return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  if (rows.rows.empty()) return writeError(404, "");
  return writeJSON(status, Json(std::move(rows.rows.front())));
}

}  // namespace

asio::awaitable<Reply> handleGetWallet(App& app, const Request& req) {
  auto userId = userIdFromReq(app, req);
  if (!userId || userId->empty()) co_return writeError(400, kUserIdRequired);

  auto getWallet = finance::getOrCreateWallet(app, *userId);
  RowResult wallet = co_await std::move(getWallet);
  if (wallet.error) co_return walletFailure(*wallet.error);

  db::Result r = co_await app.pool->query(kRecentTxns, args(*userId));
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  std::vector<RowMap> txns = rowsToMaps(r).rows;
  auto enrich = finance::attachRelated(*app.pool, txns, finance::kPeople);
  co_await std::move(enrich);

  RowMap reply = std::move(wallet.row);
  reply["recentTxns"] = toJsonList(std::move(txns));
  co_return writeJSON(200, Json(std::move(reply)));
}

asio::awaitable<Reply> handleUpdatePixKey(App& app, const Request& req) {
  PixRequest in;
  if (auto bad = readBody(req, in, pixFields())) co_return *bad;
  std::string userId;
  if (auto refused = actingUser(app, req, in.userId, userId)) co_return *refused;

  auto getWallet = finance::getOrCreateWallet(app, userId);
  RowResult wallet = co_await std::move(getWallet);
  if (wallet.error) co_return walletFailure(*wallet.error);

  db::Result r = co_await app.pool->query(kSetPix, args(in.pixKey, in.pixName, wallet.row["id"].str()));
  co_return updatedWallet(r, 200);
}

asio::awaitable<Reply> handleDepositWallet(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  DepositRequest in;
  if (auto bad = readBody(req, in, depositFields())) co_return *bad;
  if (in.userId.empty()) co_return writeError(400, kUserIdRequired);
  if (!in.amount || !std::isfinite(*in.amount) || *in.amount <= 0) co_return writeError(400, kAmountAboveZero);

  auto getWallet = finance::getOrCreateWallet(app, in.userId);
  RowResult wallet = co_await std::move(getWallet);
  if (wallet.error) co_return walletFailure(*wallet.error);

  db::Result r = co_await app.pool->query(kDeposit, args(*in.amount, wallet.row["id"].str()));
  co_return updatedWallet(r, 201);
}

}  // namespace velmio
