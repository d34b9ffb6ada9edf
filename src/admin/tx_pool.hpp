#pragma once
// A pool face for one open transaction, so that the shared row helpers
// (getRow, updateRow) can run their statements inside it.
#include "db/db.hpp"

namespace velmio::admin {

class TxPool final : public db::Pool {
 public:
  explicit TxPool(db::Tx& tx) : tx_(tx) {}

  void start() override {}
  asio::awaitable<db::Result> query(std::string_view sql, std::vector<db::Arg> args) override {
    return tx_.query(sql, std::move(args));
  }
  // Transactions do not nest.
  asio::awaitable<db::TxBegin> begin() override {
    co_return db::TxBegin{nullptr, db::Error{db::Error::Kind::Send, "transaction already open", ""}};
  }
  int openConnections() const override { return 1; }
  int idleConnections() const override { return 0; }

 private:
  db::Tx& tx_;
};

}  // namespace velmio::admin
