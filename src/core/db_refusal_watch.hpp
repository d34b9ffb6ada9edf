#pragma once
// One request's view of the primary's pool. Its statements and
// transactions pass through unchanged; the watch remembers whether any of
// them was refused while the primary was away or changing
// (Error::unavailable), whether one of them may have committed without its
// answer (AckLost), and whether a write of the request committed. The
// request chain gives each handler such a view and reads it once the
// handler has replied (unavailable_reply.hpp).
#include <atomic>
#include <memory>

#include "core/db.hpp"

namespace velmio::db {

struct RefusalsSeen {
  bool refused = false;    // a statement carried an Unavailable cause
  bool ackLost = false;    // one of them may have committed
  bool committed = false;  // a write of the request committed (a statement outside a transaction, or a COMMIT)
};

class RefusalWatch final : public Pool, public std::enable_shared_from_this<RefusalWatch> {
 public:
  explicit RefusalWatch(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  void start() override {}
  asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args = {}) override;
  asio::awaitable<TxBegin> begin() override;
  int openConnections() const override { return pool_->openConnections(); }
  int idleConnections() const override { return pool_->idleConnections(); }
  PoolFigures figures() const override { return pool_->figures(); }

  RefusalsSeen seen() const;

  // For the transactions it hands out.
  void note(const std::optional<Error>& error);
  void committed();

 private:
  std::shared_ptr<Pool> pool_;
  std::atomic<bool> refused_{false};
  std::atomic<bool> ackLost_{false};
  std::atomic<bool> committed_{false};
};

}  // namespace velmio::db
