// Payment transactions between users, recorded by administrators, with the
// platform's commission, and their refunds. A transaction's record and its
// wallet movements are stored in one database transaction, which first
// creates the wallet of a party that has none: no debit or credit is lost,
// and a refund takes back exactly what its creation moved.
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "text/uuid.hpp"
#include "finance/db_error.hpp"
#include "finance/handlers.hpp"
#include "finance/money.hpp"
#include "finance/related_rows.hpp"
#include "db/sql_args.hpp"
#include "finance/wallet_moves.hpp"

namespace velmio {
namespace {


constexpr long long kDefaultListLimit = 50;

constexpr const char* kListTxns = "SELECT * FROM \"PaymentTxn\" ORDER BY \"createdAt\" DESC LIMIT $1";
constexpr const char* kInsertTxn =
    "INSERT INTO \"PaymentTxn\" (id, \"payerId\", \"receiverId\", amount, commission, \"netAmount\", "
    "method, status, description, \"rideId\", \"bookingId\") "
    "VALUES ($1, $2, $3, $4, $5, $6, $7::\"TransactionMethod\", 'COMPLETED', $8, $9, $10) RETURNING *";
constexpr const char* kTxnStatus = "SELECT status FROM \"PaymentTxn\" WHERE id = $1";
// Only a completed transaction is refunded: of two refunds at the same
// moment, the second finds no completed row and moves nothing.
constexpr const char* kMarkRefunded =
    "UPDATE \"PaymentTxn\" SET status = 'REFUNDED', \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $1 AND status = 'COMPLETED' RETURNING *";

struct CreateTxnRequest {
  std::string payerId;
  std::string receiverId;
  double amount = 0;
  std::string method;
  std::string description;
  std::string rideId;
  std::string bookingId;
};

const Fields<CreateTxnRequest>& createFields() {
  static const Fields<CreateTxnRequest> fields = {
      field("payerId", &CreateTxnRequest::payerId),         field("receiverId", &CreateTxnRequest::receiverId),
      field("amount", &CreateTxnRequest::amount),           field("method", &CreateTxnRequest::method),
      field("description", &CreateTxnRequest::description), field("rideId", &CreateTxnRequest::rideId),
      field("bookingId", &CreateTxnRequest::bookingId),
  };
  return fields;
}

struct RefundRequest {
  std::string id;
};

const Fields<RefundRequest>& refundFields() {
  static const Fields<RefundRequest> fields = {field("id", &RefundRequest::id)};
  return fields;
}

// A decimal integer with an optional sign, as sent; anything else gives the default.
long long listLimit(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return kDefaultListLimit;
  if (text.front() == '+' && digits.front() == '-') return kDefaultListLimit;
  return value;
}

}  // namespace

asio::awaitable<Reply> handleGetTransactions(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;

  // A negative limit is refused by the database while the statement runs,
  // which reads as an empty list.
  db::Result r = co_await app.pool->query(kListTxns, args(listLimit(req.queryParam("limit"))));
  if (r.sendFailed()) co_return finance::dbError(*r.error());
  std::vector<RowMap> txns = rowsToMaps(r).rows;
  auto enrich = finance::attachRelated(*app.pool, txns, finance::kEverything, UserView::Full);
  co_await std::move(enrich);
  co_return writeJSON(200, toJsonList(std::move(txns)));
}

asio::awaitable<Reply> handleCreateTransaction(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;
  CreateTxnRequest in;
  if (auto bad = readBody(req, in, createFields())) co_return *bad;
  if (in.method.empty()) in.method = "PIX";
  const finance::AmountSplit split = finance::splitAmount(in.amount);

  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return finance::dbError(*b.error);

  db::Result inserted = co_await b.tx->query(
      kInsertTxn, args(newUuid(), in.payerId, in.receiverId, in.amount, split.commission, split.netAmount,
                       in.method, in.description, in.rideId, in.bookingId));
  if (inserted.sendFailed()) {
    co_await b.tx->rollback();
    co_return finance::dbError(*inserted.error());
  }
  RowsResult stored = rowsToMaps(inserted);
  std::vector<RowMap> rows = std::move(stored.rows);
  if (rows.empty()) {  // refused while running: unknown method, user or the like
    co_await b.tx->rollback();
    if (stored.error)
      if (auto missing = missingRowReply(*stored.error, "PaymentTxn")) co_return *missing;
    co_return writeError(500, "Falha ao criar transacao");
  }

  auto move = finance::moveWallets(*b.tx, {in.payerId, -in.amount}, {in.receiverId, split.netAmount});
  if (auto failed = co_await std::move(move)) {
    co_await b.tx->rollback();
    co_return finance::dbError(*failed);
  }
  if (auto failed = co_await b.tx->commit()) co_return finance::dbError(*failed);

  auto enrich = finance::attachRelated(*app.pool, rows, finance::kPeople, UserView::Full);
  co_await std::move(enrich);
  co_return writeJSON(201, Json(std::move(rows.front())));
}

asio::awaitable<Reply> handleRefundTransaction(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;
  RefundRequest in;
  if (auto bad = readBody(req, in, refundFields())) co_return *bad;

  db::Result current = co_await app.pool->query(kTxnStatus, args(in.id));
  auto status = current.ok() ? current.getText(0, "status") : std::nullopt;
  if (!current.ok() || current.rows() == 0 || !status) co_return writeError(404, "");
  if (*status != "COMPLETED") co_return writeError(400, "");

  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return finance::dbError(*b.error);

  db::Result marked = co_await b.tx->query(kMarkRefunded, args(in.id));
  if (!marked.ok() || marked.rows() == 0) {
    co_await b.tx->rollback();
    if (marked.sendFailed()) co_return finance::dbError(*marked.error());
    // No row: refused while running, or refunded meanwhile by another request.
    co_return writeError(marked.ok() ? 400 : 404, "");
  }

  // The movements exactly reverse the creation's: the payer gets the full
  // amount back, the receiver gives the net amount back.
  auto payer = marked.getText(0, "payerId");
  auto receiver = marked.getText(0, "receiverId");
  auto amount = marked.getDouble(0, "amount");
  auto net = marked.getDouble(0, "netAmount");
  if (!payer || !receiver || !amount || !net) {
    co_await b.tx->rollback();
    co_return writeError(404, "");
  }
  auto move = finance::moveWallets(*b.tx, {*payer, *amount}, {*receiver, -*net});
  if (auto failed = co_await std::move(move)) {
    co_await b.tx->rollback();
    co_return finance::dbError(*failed);
  }
  if (auto failed = co_await b.tx->commit()) co_return finance::dbError(*failed);

  std::vector<RowMap> rows = rowsToMaps(marked).rows;
  co_return writeJSON(200, Json(std::move(rows.front())));
}

}  // namespace velmio
