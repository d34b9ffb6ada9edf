// The replicas' checks run on a strand of their own: every interval, one
// statement on the primary reads its WAL position, and one on each replica
// reads whether it is in recovery and how far it has replayed. A check that
// has not answered within the lag bound leaves its replica out, so a server
// that hangs cannot hold reads on stale data. While the primary cannot be
// read (it went away; a failover is under way), each replica is judged
// against the last position read from it, as behind by at least the time
// since that answer: one that had replayed it keeps serving reads until
// what it might miss is older than the lag bound. Requests only read each
// replica's verdict (an atomic flag).
#include "core/db_replicas.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>

#include "core/db_statement_log.hpp"
#include "core/log.hpp"
#include "core/wal_lag.hpp"

namespace velmio::db {
namespace {

using Clock = std::chrono::steady_clock;

// Positions as byte counts, so that they compare as numbers.
constexpr const char* kPrimaryPosition = "SELECT pg_current_wal_lsn() - '0/0'::pg_lsn";
constexpr const char* kReplicaPosition = "SELECT pg_is_in_recovery(), pg_last_wal_replay_lsn() - '0/0'::pg_lsn";

std::optional<std::uint64_t> position(const Result& r, int col) {
  if (!r.ok() || r.rows() != 1 || r.cols() <= col || r.isNull(0, col)) return std::nullopt;
  std::string_view t = r.text(0, col);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

// One request's reads: on its replica until a statement fails there, then
// on the primary.
class ReplicaReads final : public Pool {
 public:
  ReplicaReads(std::shared_ptr<Pool> primary, std::shared_ptr<Pool> replica, std::string name)
      : primary_(std::move(primary)), replica_(std::move(replica)), name_(std::move(name)) {}

  void start() override {}

  asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args) override {
    if (replica_) {
      auto op = replica_->query(sql, args);
      Result r = co_await std::move(op);
      if (r.ok()) co_return r;
      logLine("A statement failed on " + name_ + "; the request's reads go to the primary: " + r.error()->text);
      replica_.reset();
    }
    auto op = primary_->query(sql, std::move(args));
    co_return co_await std::move(op);
  }

  asio::awaitable<TxBegin> begin() override { return primary_->begin(); }
  Pool& primary() const { return *primary_; }
  int openConnections() const override { return primary_->openConnections(); }
  int idleConnections() const override { return primary_->idleConnections(); }

 private:
  std::shared_ptr<Pool> primary_;
  std::shared_ptr<Pool> replica_;  // null once a statement failed there
  std::string name_;
};

struct Member {
  std::shared_ptr<Pool> pool;
  std::string name;
  std::atomic<bool> usable{false};
  // The rest belongs to the checks' strand.
  bool checking = false;
  Clock::time_point checkStarted;
  bool judged = false;
};

class ReplicasImpl final : public Replicas, public std::enable_shared_from_this<ReplicasImpl> {
 public:
  ReplicasImpl(asio::any_io_executor ex, std::shared_ptr<Pool> primary, ReplicaSettings settings)
      : strand_(asio::make_strand(ex)),
        primary_(std::move(primary)),
        settings_(settings),
        lag_(settings.maxLag + 2 * settings.checkInterval) {}

  void add(std::shared_ptr<Pool> pool, std::string name) {
    auto m = std::make_unique<Member>();
    m->pool = std::move(pool);
    m->name = std::move(name);
    members_.push_back(std::move(m));
  }

  void start() override {
    for (auto& m : members_) m->pool->start();
    asio::co_spawn(strand_, checkForever(shared_from_this()), asio::detached);
  }

  std::shared_ptr<Pool> forRequest(std::shared_ptr<Pool> primary) override {
    const std::size_t n = members_.size();
    const std::size_t first = next_.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
      Member& m = *members_[(first + i) % n];
      if (m.usable.load(std::memory_order_acquire))
        return std::make_shared<ReplicaReads>(std::move(primary), m.pool, m.name);
    }
    return primary;
  }

 private:
  static asio::awaitable<void> checkForever(std::shared_ptr<ReplicasImpl> self) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      self->tick();
      timer.expires_after(self->settings_.checkInterval);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Starts the checks whose previous one has ended; judges those that have
  // taken longer than the lag bound.
  void tick() {
    const auto now = Clock::now();
    if (!primaryChecking_) {
      primaryChecking_ = true;
      primaryCheckStarted_ = now;
      asio::co_spawn(strand_, checkPrimary(shared_from_this()), asio::detached);
    } else if (now - primaryCheckStarted_ > settings_.maxLag) {
      primaryAnswers_ = false;
      lag_.forget();
    }
    for (auto& m : members_) {
      if (!m->checking) {
        m->checking = true;
        m->checkStarted = now;
        asio::co_spawn(strand_, checkReplica(shared_from_this(), m.get()), asio::detached);
      } else if (now - m->checkStarted > settings_.maxLag) {
        judge(*m, "its check has not answered for " + std::to_string(settings_.maxLag.count()) + " ms");
      }
    }
  }

  static asio::awaitable<void> checkPrimary(std::shared_ptr<ReplicasImpl> self) {
    auto op = self->primary_->query(kPrimaryPosition);
    Result r = co_await std::move(op);
    const auto now = Clock::now();
    if (auto lsn = position(r, 0)) {
      self->lag_.primaryAt(*lsn, now);
      self->primaryAnswers_ = true;
      self->primaryAnsweredAt_ = now;
    } else {
      self->primaryAnswers_ = false;
      if (now - self->primaryAnsweredAt_ > self->settings_.maxLag) self->lag_.forget();
    }
    self->primaryChecking_ = false;
  }

  static asio::awaitable<void> checkReplica(std::shared_ptr<ReplicasImpl> self, Member* m) {
    auto op = m->pool->query(kReplicaPosition);
    Result r = co_await std::move(op);
    m->checking = false;
    self->judge(*m, self->verdict(r));
  }

  // Why the replica must be left out; empty when it may serve reads.
  std::string verdict(const Result& r) const {
    if (!r.ok()) return "cannot be reached: " + r.error()->text;
    if (r.rows() != 1 || r.text(0, 0) != "t") return "is not in recovery (promoted)";
    auto replayed = position(r, 1);
    if (!replayed) return "has replayed nothing yet";
    if (!lag_.known()) return "the primary's WAL position cannot be read";
    const auto now = Clock::now();
    auto behind = lag_.behind(*replayed, now);
    if (!primaryAnswers_) behind = std::max(behind, now - primaryAnsweredAt_);
    if (behind > settings_.maxLag)
      return "replay is " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(behind).count()) +
             " ms behind the primary";
    return {};
  }

  void judge(Member& m, const std::string& reason) {
    const bool usable = reason.empty();
    const bool was = m.usable.exchange(usable, std::memory_order_acq_rel);
    if (m.judged && was == usable) return;
    m.judged = true;
    logLine(usable ? m.name + " serves reads" : m.name + " left out of reads: " + reason);
  }

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<Pool> primary_;
  const ReplicaSettings settings_;
  std::vector<std::unique_ptr<Member>> members_;
  std::atomic<std::size_t> next_{0};
  // The checks' strand only.
  WalLag lag_;
  bool primaryChecking_ = false;
  Clock::time_point primaryCheckStarted_;
  bool primaryAnswers_ = false;  // its last check read its position
  Clock::time_point primaryAnsweredAt_{};
};

}  // namespace

std::shared_ptr<Replicas> Replicas::create(asio::any_io_executor ex, std::shared_ptr<Pool> primary,
                                           const std::vector<std::string>& urls, const PoolSettings& poolSettings,
                                           ReplicaSettings settings, bool logStatements, std::string& error) {
  auto set = std::make_shared<ReplicasImpl>(ex, std::move(primary), settings);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string name = "replica " + std::to_string(i + 1);
    std::string why;
    PoolSettings replicaSettings = poolSettings;
    replicaSettings.writes = false;
    auto pool = Pool::create(ex, urls[i], replicaSettings, why);
    if (!pool) {
      error = name + ": " + why;
      return nullptr;
    }
    if (logStatements) pool = withStatementLog(std::move(pool), name);
    set->add(std::move(pool), name);
  }
  return set;
}

Pool& primaryOf(Pool& pool) {
  if (auto* reads = dynamic_cast<ReplicaReads*>(&pool)) return reads->primary();
  return pool;
}

}  // namespace velmio::db
