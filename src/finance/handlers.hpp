#pragma once
// Routes of the payments area: wallets, transactions, commission rules and
// finance reports.
#include "routing/route.hpp"

namespace velmio {

// GET /wallet (signed-in) and POST /wallet/update-pix (self: the token's
// subject); POST /wallet/deposit (admin: money the body's user paid in
// outside the service).
asio::awaitable<Reply> handleGetWallet(App& app, const Request& req);
asio::awaitable<Reply> handleUpdatePixKey(App& app, const Request& req);
asio::awaitable<Reply> handleDepositWallet(App& app, const Request& req);

// Admin: transactions with commission, and their refunds.
asio::awaitable<Reply> handleGetTransactions(App& app, const Request& req);
asio::awaitable<Reply> handleCreateTransaction(App& app, const Request& req);
asio::awaitable<Reply> handleRefundTransaction(App& app, const Request& req);

// Admin: the stored commission rules.
asio::awaitable<Reply> handleGetCommissionRules(App& app, const Request& req);
asio::awaitable<Reply> handleCreateCommissionRule(App& app, const Request& req);
asio::awaitable<Reply> handleUpdateCommissionRule(App& app, const Request& req);

// Admin: finance overview and revenue per UTC day, from completed rides.
asio::awaitable<Reply> handleAdminFinance(App& app, const Request& req);
asio::awaitable<Reply> handleRevenueByDay(App& app, const Request& req);

}  // namespace velmio
