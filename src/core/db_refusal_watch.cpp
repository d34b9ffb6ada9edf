/*
 * Forwards statements, begins and commits to the wrapped pool or transaction and records what each
 * result showed before handing it back. A transaction is wrapped as it is handed out, so its
 * outcomes reach the same watch as the pool's. The flags are set but not cleared, so seen() sums
 * up what has finished so far.
 */
#include "core/db_refusal_watch.hpp"

#include "core/db_unavailable.hpp"

namespace velmio::db {
namespace {

class WatchedTx final : public Tx {
 public:
  WatchedTx(std::unique_ptr<Tx> tx, std::shared_ptr<RefusalWatch> watch)
      : tx_(std::move(tx)), watch_(std::move(watch)) {}

  asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args) override {
    auto op = tx_->query(sql, std::move(args));
    Result r = co_await std::move(op);
    watch_->note(r.error());
    // A write that succeeded here has not committed yet; commit() records that.
    co_return r;
  }

  asio::awaitable<std::optional<Error>> commit() override {
    auto op = tx_->commit();
    std::optional<Error> e = co_await std::move(op);
    if (e) watch_->note(e);
    else watch_->committed();
    co_return e;
  }

  asio::awaitable<void> rollback() override { return tx_->rollback(); }

 private:
  std::unique_ptr<Tx> tx_;
  std::shared_ptr<RefusalWatch> watch_;
};

}  // namespace

asio::awaitable<Result> RefusalWatch::query(std::string_view sql, std::vector<Arg> args) {
  auto op = pool_->query(sql, std::move(args));
  Result r = co_await std::move(op);
  // Outside a transaction a successful statement has already committed, so it counts unless
  // isReadStatement takes it for a read.
  if (!r.ok()) note(r.error());
  else if (!isReadStatement(sql)) committed();
  co_return r;
}

asio::awaitable<TxBegin> RefusalWatch::begin() {
  auto op = pool_->begin();
  TxBegin b = co_await std::move(op);
  note(b.error);
  // The shared pointer keeps the watch alive as long as the transaction; it requires the watch
  // itself to be owned by a shared_ptr.
  if (b.tx) b.tx = std::make_unique<WatchedTx>(std::move(b.tx), shared_from_this());
  co_return b;
}

void RefusalWatch::note(const std::optional<Error>& error) {
  if (!error || error->unavailable == Unavailable::None) return;
  refused_.store(true, std::memory_order_relaxed);
  if (error->unavailable == Unavailable::AckLost) ackLost_.store(true, std::memory_order_relaxed);
}

void RefusalWatch::committed() { committed_.store(true, std::memory_order_relaxed); }

RefusalsSeen RefusalWatch::seen() const {
  return RefusalsSeen{refused_.load(std::memory_order_relaxed), ackLost_.load(std::memory_order_relaxed),
                      committed_.load(std::memory_order_relaxed)};
}

}  // namespace velmio::db
