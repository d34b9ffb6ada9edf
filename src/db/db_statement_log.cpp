/*
 * Wraps a pool in a decorator that logs SQL text under a server name and then forwards the call.
 * The wrapper's begin also wraps the transaction it obtains, so statements run inside a
 * transaction are logged under the same name. Argument values are passed on without being logged.
 */
#include "db/db_statement_log.hpp"

#include <cstdlib>
#include <cstring>

#include "base/log.hpp"

namespace velmio::db {
namespace {

void logStatement(const std::string& server, std::string_view sql) {
  logLine("statement on " + server + ": " + std::string(sql));
}

class LoggedTx final : public Tx {
 public:
  LoggedTx(std::unique_ptr<Tx> tx, const std::string& server) : tx_(std::move(tx)), server_(server) {}

  asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args) override {
    // This is a plain function, not a coroutine, so the line is written at the call, before the
    // returned awaitable is awaited.
    logStatement(server_, sql);
    return tx_->query(sql, std::move(args));
  }
  // Commit and rollback add no log line: the log shows where a transaction began, not how it
  // ended.
  asio::awaitable<std::optional<Error>> commit() override { return tx_->commit(); }
  asio::awaitable<void> rollback() override { return tx_->rollback(); }

 private:
  std::unique_ptr<Tx> tx_;
  std::string server_;
};

class LoggedPool final : public Pool {
 public:
  LoggedPool(std::shared_ptr<Pool> pool, std::string server) : pool_(std::move(pool)), server_(std::move(server)) {}

  void start() override { pool_->start(); }

  asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args) override {
    logStatement(server_, sql);
    return pool_->query(sql, std::move(args));
  }

  asio::awaitable<TxBegin> begin() override {
    // Logged before the attempt, so the line appears even when no transaction is obtained.
    logStatement(server_, "BEGIN");
    auto op = pool_->begin();
    TxBegin b = co_await std::move(op);
    // Without a transaction, b goes back as it came, so a caller's test for a null tx still works.
    if (b.tx) b.tx = std::make_unique<LoggedTx>(std::move(b.tx), server_);
    co_return b;
  }

  int openConnections() const override { return pool_->openConnections(); }
  int idleConnections() const override { return pool_->idleConnections(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::string server_;
};

}  // namespace

bool statementLogFromEnvironment() {
  const char* v = std::getenv("DB_LOG_STATEMENTS");
  return v && std::strcmp(v, "1") == 0;
}

std::shared_ptr<Pool> withStatementLog(std::shared_ptr<Pool> pool, std::string serverName) {
  return std::make_shared<LoggedPool>(std::move(pool), std::move(serverName));
}

}  // namespace velmio::db
