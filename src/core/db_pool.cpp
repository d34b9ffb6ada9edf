// The connection pool: at most maxConns connections, minConns of them kept
// open in the background, extra ones closed after idleTimeout unused.
//
// Pool state is guarded by one mutex that is never held across a suspension;
// each statement has its connection to itself. A statement that finds every
// connection busy waits, first come first served, for one to be handed back
// or opened. The wait is bounded: past maxWaiting waiting statements a new one
// fails at once, and one that has waited waitTimeout fails (both with a Send
// error, as when the database cannot be reached), so a flood of statements
// neither grows memory without end nor holds everyone else's up for ever.
// Connection attempts run on strands of their own; a failed attempt fails the
// longest-waiting statement with the connection error (every waiting one
// when the pool holds no connection at all), and the pool backs off between
// attempts (reconnect_backoff.hpp), one attempt at a time, until one
// succeeds. Meanwhile a statement that finds no connection fails at once
// instead of waiting.
//
// The primary's pool (PoolSettings::writes) follows the primary server
// through a failover: a connection that lands on a standby is refused, a
// statement refused as read-only retires every connection opened so far (a
// generation count: idle ones close now, busy ones when handed back), and
// the failures of statements while the primary is away carry their cause
// (db_unavailable.hpp). A read whose connection died runs once more on
// another connection.
#include <utility>

#include <libpq-fe.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>

#include "core/db.hpp"
#include "core/db_connection.hpp"
#include "core/db_error.hpp"
#include "core/db_primary_watch.hpp"
#include "core/db_unavailable.hpp"
#include "core/event_counters.hpp"
#include "core/log.hpp"
#include "core/pg_host_rotation.hpp"
#include "core/reconnect_backoff.hpp"

namespace velmio::db {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 500ms;

constexpr const char* kTooManyWaiting = "too many statements waiting for a database connection";
constexpr const char* kWaitedTooLong = "timed out waiting for a database connection";
constexpr const char* kClosed = "the database pool is closed: the service is stopping";

// Statement failures are counted for the metrics page as they leave the pool.
void countFailure(const std::optional<Error>& e) {
  if (!e) return;
  bump(e->kind == Error::Kind::Send ? eventCounters().statementsUnsent : eventCounters().statementsFailed);
  if (e->unavailable != Unavailable::None)
    bump(eventCounters().dbRefusals[static_cast<std::size_t>(e->unavailable) - 1]);
}

// A number in [0, 1) for the back-off's draw.
double randomDraw() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

Result counted(Result r) {
  countFailure(r.error());
  return r;
}

std::optional<Error> counted(std::optional<Error> e) {
  countFailure(e);
  return e;
}

// A suspended statement's completion, stored until a connection is handed to
// it and then resumed on its own executor.
class Resumer {
 public:
  template <class Handler>
  void set(Handler h, asio::any_io_executor fallback) {
    p_ = std::make_unique<Impl<Handler>>(std::move(h), std::move(fallback));
  }
  explicit operator bool() const { return p_ != nullptr; }
  void post() {
    auto p = std::move(p_);
    p->post();
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post() = 0;
  };
  template <class Handler>
  struct Impl : Base {
    Impl(Handler h, asio::any_io_executor f) : handler(std::move(h)), fallback(std::move(f)) {}
    void post() override {
      auto ex = asio::get_associated_executor(handler, fallback);
      asio::post(ex, std::move(handler));
    }
    Handler handler;
    asio::any_io_executor fallback;
  };
  std::unique_ptr<Base> p_;
};

struct Waiter {
  Clock::time_point deadline;
  bool granted = false;
  std::unique_ptr<Connection> conn;  // null when granted an error
  std::string error;
  Unavailable unavailable = Unavailable::None;
  Resumer resume;
};

// Work decided under the lock and done after it is released.
struct Actions {
  std::vector<Resumer> resume;
  std::vector<std::unique_ptr<Connection>> close;
  int connects = 0;
  PrimaryWatch::Change primary;
};

class PoolImpl final : public Pool, public std::enable_shared_from_this<PoolImpl> {
 public:
  // params: one set per order of the hosts (pg_host_rotation.hpp), or one.
  PoolImpl(asio::any_io_executor ex, std::vector<ConnectParams> params, PoolSettings settings)
      : ex_(std::move(ex)), params_(std::move(params)), settings_(settings), backoff_(settings.reconnectMax) {}

  void start() override {
    Actions a;
    {
      std::lock_guard lk(mu_);
      if (started_) return;
      started_ = true;
      a.connects = planLocked(Clock::now());
    }
    asio::co_spawn(asio::make_strand(ex_), maintain(weak_from_this()), asio::detached);
    run(a);
  }

  // A statement whose connection died before it could count runs once more
  // on another connection: a read, or a write that never left in full.
  asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args) override {
    auto self = shared_from_this();
    const StatementRole role = isReadStatement(sql) ? StatementRole::Read : StatementRole::Write;
    for (int attempt = 0;; ++attempt) {
      Grant granted = co_await acquire();
      Lease lease(self, std::move(granted));
      if (!lease.conn) co_return counted(Result(lease.failure()));
      Result r = co_await lease.conn->exec(sql, args);
      if (r.ok()) {
        release(std::move(lease.conn));
        co_return r;
      }
      const FailureVerdict v = settle(*lease.conn, *r.error(), role);
      release(std::move(lease.conn));
      if (v.retry && attempt == 0) continue;
      co_return counted(marked(std::move(r), v.retry ? Unavailable::NoPrimary : v.cause));
    }
  }

  asio::awaitable<TxBegin> begin() override;

  void close() override {
    Actions a;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      while (!waiters_.empty()) grantLocked(a, nullptr, kClosed);
      open_ -= static_cast<int>(idle_.size());
      for (auto& c : idle_) a.close.push_back(std::move(c));
      idle_.clear();
    }
    run(a);
  }

  int openConnections() const override {
    std::lock_guard lk(mu_);
    return open_;
  }

  int idleConnections() const override {
    std::lock_guard lk(mu_);
    return static_cast<int>(idle_.size());
  }

  PoolFigures figures() const override {
    std::lock_guard lk(mu_);
    PoolFigures f;
    f.idle = static_cast<int>(idle_.size());
    f.busy = open_ - f.idle;
    f.connecting = connecting_;
    f.waiting = static_cast<int>(waiters_.size());
    return f;
  }

 private:
  friend class TxImpl;
  struct Grant {
    std::unique_ptr<Connection> conn;
    std::string error;
    Unavailable unavailable = Unavailable::None;
  };

  // Gives the connection back should the statement's coroutine end without
  // doing so (it is then mid-statement and gets dropped).
  struct Lease {
    std::shared_ptr<PoolImpl> pool;
    std::unique_ptr<Connection> conn;
    std::string error;
    Unavailable unavailable;
    Lease(std::shared_ptr<PoolImpl> p, Grant g)
        : pool(std::move(p)), conn(std::move(g.conn)), error(std::move(g.error)), unavailable(g.unavailable) {}
    ~Lease() {
      if (conn) pool->dropLost(std::move(conn));
    }
    // Why no connection was granted.
    Error failure() { return Error{Error::Kind::Send, std::move(error), "", {}, {}, unavailable}; }
  };

  // The verdict on a failed statement. A read-only refusal retires the
  // connections of the primary's pool; a replica's pool marks nothing.
  FailureVerdict settle(Connection& c, const Error& e, StatementRole role) {
    FailureVerdict v = judgeFailure(e.sqlstate, c.failedOn(), role);
    if (!settings_.writes) return FailureVerdict{Unavailable::None, v.retry};
    if (v.cause == Unavailable::ReadOnly) {
      c.discard();
      retireConnections("the server at " + c.address() + " refused a write as read-only");
    }
    return v;
  }

  // The failure with its cause, in the primary's pool; always a Send error.
  Result marked(Result r, Unavailable cause) const {
    if (cause == Unavailable::None || !settings_.writes || r.ok()) return r;
    Error e = *r.error();
    e.unavailable = cause;
    e.kind = Error::Kind::Send;
    return Result(std::move(e));
  }

  // The server of every connection opened so far takes writes no more.
  void retireConnections(const std::string& reason) {
    Actions a;
    {
      std::lock_guard lk(mu_);
      ++generation_;
      open_ -= static_cast<int>(idle_.size());
      for (auto& c : idle_) a.close.push_back(std::move(c));
      idle_.clear();
      a.primary = watch_.lost(reason, Clock::now());
      a.connects = planLocked(Clock::now());
    }
    run(a);
  }

  // The connection comes back watched by the caller's own loop, so that its
  // statement's waits complete without a hop to another thread. An idle one
  // already on that loop is preferred, the most recently used first.
  asio::awaitable<Grant> acquire() {
    auto home = co_await asio::this_coro::executor;
    Grant g = co_await acquireAny(home);
    if (g.conn) g.conn->rebind(home);
    co_return g;
  }

  asio::awaitable<Grant> acquireAny(const asio::any_io_executor& home) {
    Actions a;
    std::shared_ptr<Waiter> w;
    std::unique_ptr<Connection> got;
    bool refused = false, poolClosed = false, unreachable = false;
    std::string unreachableError;
    {
      std::lock_guard lk(mu_);
      refused = poolClosed = closed_;
      while (!refused && !idle_.empty() && !got) {
        auto pick = std::find_if(idle_.rbegin(), idle_.rend(),
                                 [&home](const auto& c) { return c->onExecutor(home); });
        auto at = pick == idle_.rend() ? std::prev(idle_.end()) : std::prev(pick.base());
        auto c = std::move(*at);
        idle_.erase(at);
        if (c->generation == generation_ && c->checkIdle()) {
          got = std::move(c);
        } else {
          --open_;
          a.close.push_back(std::move(c));
        }
      }
      const auto now = Clock::now();
      if (!got && !refused) {
        failExpiredLocked(a, now);
        if (lastAttemptFailed_ && open_ == 0) {
          // No connection, and the last attempt failed: nothing to wait for.
          refused = unreachable = true;
          unreachableError = lastConnectError_;
        } else if (waiters_.size() >= static_cast<std::size_t>(settings_.maxWaiting)) {
          refused = true;
        } else {
          w = std::make_shared<Waiter>();
          w->deadline = now + settings_.waitTimeout;
          waiters_.push_back(w);
        }
      }
      a.connects = planLocked(now);
    }
    run(a);
    if (got) co_return Grant{std::move(got), {}};
    if (unreachable) co_return Grant{nullptr, std::move(unreachableError), noServer()};
    if (refused) co_return Grant{nullptr, poolClosed ? kClosed : kTooManyWaiting};

    // A named initiation: g++ 12 destroys a lambda temporary inside a
    // co_await expression twice, which would release w twice.
    auto suspend = [this, w, home](auto handler) {
      std::unique_lock lk(mu_);
      if (!w->granted) {
        w->resume.set(std::move(handler), home);
        return;
      }
      lk.unlock();
      auto ex = asio::get_associated_executor(handler, home);
      asio::post(ex, std::move(handler));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(suspend),
                                                                          asio::use_awaitable);
    std::lock_guard lk(mu_);
    co_return Grant{std::move(w->conn), std::move(w->error), w->unavailable};
  }

  // The cause of a failure to reach the server.
  Unavailable noServer() const { return settings_.writes ? Unavailable::NoPrimary : Unavailable::None; }

  void release(std::unique_ptr<Connection> c) {
    Actions a;
    {
      std::lock_guard lk(mu_);
      failExpiredLocked(a, Clock::now());
      if (closed_ || !c->reusable() || c->generation != generation_) {
        --open_;
        a.close.push_back(std::move(c));
      } else if (!waiters_.empty()) {
        grantLocked(a, std::move(c), {});
      } else {
        c->lastUsed = Clock::now();
        idle_.push_back(std::move(c));
      }
      a.connects = planLocked(Clock::now());
    }
    run(a);
  }

  // A connection whose statement never finished: closed, and the refill
  // left to the maintenance tick.
  void dropLost(std::unique_ptr<Connection> c) {
    {
      std::lock_guard lk(mu_);
      --open_;
    }
    c.reset();
  }

  // Hands a connection (or, with none, a connection error) to the statement
  // that has waited longest.
  void grantLocked(Actions& a, std::unique_ptr<Connection> c, std::string error,
                   Unavailable unavailable = Unavailable::None) {
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    w->granted = true;
    w->conn = std::move(c);
    w->error = std::move(error);
    w->unavailable = unavailable;
    if (w->resume) a.resume.push_back(std::move(w->resume));
  }

  // Fails the statements that have waited past their deadline. Every waiter
  // gets the same timeout on arrival, so the expired ones are at the front.
  void failExpiredLocked(Actions& a, Clock::time_point now) {
    while (!waiters_.empty() && waiters_.front()->deadline <= now) grantLocked(a, nullptr, kWaitedTooLong);
  }

  // How many connection attempts to start now: one for each waiting
  // statement no attempt is under way for, and, once started and outside a
  // back-off, enough to reach the minimum; never beyond the maximum. After a
  // failed attempt: one at a time, once its back-off has passed.
  int planLocked(Clock::time_point now) {
    if (closed_) return 0;
    const int total = open_ + connecting_;
    const int room = settings_.maxConns - total;
    if (room <= 0) return 0;
    if (lastAttemptFailed_) {
      if (connecting_ > 0 || now < fillNotBefore_) return 0;
      if (waiters_.empty() && !(started_ && total < settings_.minConns)) return 0;
      ++connecting_;
      return 1;
    }
    int want = std::max(0, static_cast<int>(waiters_.size()) - connecting_);
    if (started_ && now >= fillNotBefore_ && total + want < settings_.minConns)
      want = settings_.minConns - total;
    want = std::min(want, room);
    connecting_ += want;
    return want;
  }

  void run(Actions& a) {
    for (auto& r : a.resume) r.post();
    a.close.clear();
    for (int i = 0; i < a.connects; ++i)
      asio::co_spawn(asio::make_strand(ex_), connectOne(shared_from_this()), asio::detached);
    if (!a.primary.logLine.empty()) logLine(a.primary.logLine);
    if (a.primary.failover) bump(eventCounters().dbFailovers);
  }

  static asio::awaitable<void> connectOne(std::shared_ptr<PoolImpl> self) {
    // After a failed attempt the next one starts with the next host.
    const std::size_t order = self->hostOrder_.load(std::memory_order_relaxed);
    auto opened = co_await Connection::open(self->ex_, self->params_[order % self->params_.size()]);
    // A server in recovery takes no writes: the primary's pool does not keep
    // a connection to it (with several hosts and target_session_attrs, the
    // client library skips such servers by itself).
    bool standby = false;
    std::string address;
    if (opened.conn) {
      address = opened.conn->address();
      if (self->settings_.writes && opened.conn->inRecovery()) {
        standby = true;
        opened.error = "the server at " + address + " is in recovery: it takes no writes";
        opened.conn.reset();
      }
    }
    if (!opened.conn) {
      std::size_t expected = order;
      self->hostOrder_.compare_exchange_strong(expected, order + 1);
    }
    Actions a;
    Clock::duration wait{};
    {
      std::lock_guard lk(self->mu_);
      const auto now = Clock::now();
      --self->connecting_;
      self->failExpiredLocked(a, now);
      if (opened.conn && self->closed_) {
        a.close.push_back(std::move(opened.conn));
      } else if (opened.conn) {
        ++self->open_;
        self->lastAttemptFailed_ = false;
        self->backoff_.succeeded();
        self->fillNotBefore_ = {};
        opened.conn->generation = self->generation_;
        if (self->settings_.writes) a.primary = self->watch_.reached(address, now);
        if (!self->waiters_.empty()) {
          self->grantLocked(a, std::move(opened.conn), {});
        } else {
          opened.conn->lastUsed = now;
          self->idle_.push_back(std::move(opened.conn));
        }
      } else {
        // Idle connections to a server that went away count no more.
        self->pruneIdleLocked(a);
        self->lastAttemptFailed_ = true;
        self->lastConnectError_ = opened.error;
        wait = self->backoff_.failed(randomDraw());
        self->fillNotBefore_ = now + wait;
        const auto cause = self->noServer();
        if (self->open_ == 0 || standby) {
          // No connection will come back to serve the waiting statements.
          if (self->settings_.writes) a.primary = self->watch_.lost(opened.error, now);
          while (!self->waiters_.empty()) self->grantLocked(a, nullptr, opened.error, cause);
        } else if (!self->waiters_.empty()) {
          self->grantLocked(a, nullptr, std::move(opened.error), cause);
        }
      }
      a.connects = self->planLocked(now);
    }
    self->run(a);
    if (wait != Clock::duration{}) self->wakeAfter(wait);
  }

  // The next attempt starts as soon as its back-off has passed, not at the
  // next tick.
  void wakeAfter(Clock::duration wait) {
    auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(ex_), wait);
    timer->async_wait([weak = weak_from_this(), timer](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->tick();
    });
  }

  // Drops the idle connections the server has closed, and those retired.
  void pruneIdleLocked(Actions& a) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      if ((*it)->generation == generation_ && (*it)->checkIdle()) {
        ++it;
        continue;
      }
      --open_;
      a.close.push_back(std::move(*it));
      it = idle_.erase(it);
    }
  }

  // Every tick: drops idle connections the server has closed, closes
  // connections idle too long above the minimum, and refills.
  void tick() {
    Actions a;
    {
      std::lock_guard lk(mu_);
      const auto now = Clock::now();
      failExpiredLocked(a, now);
      pruneIdleLocked(a);
      // Oldest first: idle_ is ordered by the time each was handed back.
      while (open_ > settings_.minConns && !idle_.empty() &&
             now - idle_.front()->lastUsed >= settings_.idleTimeout) {
        --open_;
        a.close.push_back(std::move(idle_.front()));
        idle_.pop_front();
      }
      a.connects = planLocked(now);
    }
    run(a);
  }

  static asio::awaitable<void> maintain(std::weak_ptr<PoolImpl> weak) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      {
        auto self = weak.lock();
        if (!self) co_return;
        self->tick();
      }
      timer.expires_after(kTick);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  asio::any_io_executor ex_;
  const std::vector<ConnectParams> params_;
  std::atomic<std::size_t> hostOrder_{0};
  const PoolSettings settings_;

  mutable std::mutex mu_;
  std::deque<std::unique_ptr<Connection>> idle_;  // oldest hand-back first
  std::deque<std::shared_ptr<Waiter>> waiters_;
  int open_ = 0;        // connected, idle or busy
  int connecting_ = 0;  // attempts under way
  bool started_ = false;
  bool closed_ = false;
  ReconnectBackoff backoff_;
  Clock::time_point fillNotBefore_{};
  bool lastAttemptFailed_ = false;  // until an attempt succeeds
  std::string lastConnectError_;
  std::uint64_t generation_ = 0;  // see retireConnections
  PrimaryWatch watch_;            // the primary's pool only
};

class TxImpl final : public Tx {
 public:
  TxImpl(std::shared_ptr<PoolImpl> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  ~TxImpl() override {
    if (conn_) pool_->dropLost(std::move(conn_));
  }

  asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args) override {
    if (!conn_) co_return Result(Error{Error::Kind::Send, "transaction already ended", ""});
    Result r = co_await conn_->exec(sql, args);
    if (!r.ok()) {
      const Unavailable cause = pool_->settle(*conn_, *r.error(), StatementRole::InTransaction).cause;
      r = pool_->marked(std::move(r), cause);
      if (!firstError_) firstError_ = r.error();
    }
    co_return counted(std::move(r));
  }

  asio::awaitable<std::optional<Error>> commit() override {
    if (!conn_) co_return Error{Error::Kind::Send, "transaction already ended", ""};
    Result r = co_await conn_->exec(firstError_ ? "ROLLBACK" : "COMMIT", {});
    if (!r.ok() && !firstError_) {
      const Unavailable cause = pool_->settle(*conn_, *r.error(), StatementRole::Commit).cause;
      firstError_ = counted(pool_->marked(std::move(r), cause).error());
    }
    pool_->release(std::move(conn_));
    co_return firstError_;
  }

  asio::awaitable<void> rollback() override {
    if (!conn_) co_return;
    co_await conn_->exec("ROLLBACK", {});
    pool_->release(std::move(conn_));
  }

 private:
  std::shared_ptr<PoolImpl> pool_;
  std::unique_ptr<Connection> conn_;
  std::optional<Error> firstError_;
};

// A BEGIN whose connection died runs once more on another, like a read.
asio::awaitable<TxBegin> PoolImpl::begin() {
  auto self = shared_from_this();
  for (int attempt = 0;; ++attempt) {
    Grant granted = co_await acquire();
    Lease lease(self, std::move(granted));
    if (!lease.conn) co_return TxBegin{nullptr, counted(lease.failure())};
    Result r = co_await lease.conn->exec("BEGIN", {});
    if (r.ok()) co_return TxBegin{std::make_unique<TxImpl>(self, std::move(lease.conn)), std::nullopt};
    const FailureVerdict v = settle(*lease.conn, *r.error(), StatementRole::Read);
    release(std::move(lease.conn));
    if (v.retry && attempt == 0) continue;
    co_return TxBegin{nullptr, counted(marked(std::move(r), v.retry ? Unavailable::NoPrimary : v.cause).error())};
  }
}

}  // namespace

std::shared_ptr<Pool> Pool::create(asio::any_io_executor ex, const std::string& url,
                                   PoolSettings settings, std::string& error) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError);
  if (!options) {
    error = cleanClientText(parseError ? parseError : "out of memory", secretsOfUrl(url, ""));
    if (parseError) PQfreemem(parseError);
    return nullptr;
  }
  std::string password, extraOptions, connectTimeout, host, hostaddr, port, sessionAttrs;
  for (auto* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    const std::string_view key = o->keyword;
    if (key == "password") password = o->val;
    if (key == "options") extraOptions = o->val;
    if (key == "connect_timeout") connectTimeout = o->val;
    if (key == "host") host = o->val;
    if (key == "hostaddr") hostaddr = o->val;
    if (key == "port") port = o->val;
    if (key == "target_session_attrs") sessionAttrs = o->val;
  }
  const auto rotations = hostRotations(host, hostaddr, port);
  PQconninfoFree(options);

  // Sessions run in UTC. libpq sends PGTZ as the "timezone" startup
  // parameter, not inside "options": PostgreSQL applies it to the session,
  // and a transaction-pooling PgBouncer (which refuses "options") keeps it as
  // this client's TimeZone and sets it on whichever server connection runs
  // each of our transactions. Set once, before the first connection.
  static std::once_flag utcOnce;
  std::call_once(utcOnce, [] { ::setenv("PGTZ", "UTC", 1); });

  ConnectParams params;
  // The URL is expanded in place of dbname; the keywords after it win over
  // what the URL says. Sessions speak UTF-8.
  params.keys = {"dbname", "options", "client_encoding", "fallback_application_name"};
  params.values = {url, extraOptions, "UTF8", "velmio"};
  // The primary's pool, given several hosts, looks for the one that takes
  // writes unless the URL says how to choose.
  if (settings.writes && sessionAttrs.empty() && !rotations.empty()) {
    params.keys.push_back("target_session_attrs");
    params.values.push_back("read-write");
  }
  params.secrets = secretsOfUrl(url, password);
  if (const int seconds = std::atoi(connectTimeout.c_str()); seconds > 0)
    params.timeout = std::chrono::seconds(std::max(seconds, 2));

  std::vector<ConnectParams> orders;
  for (const auto& rotation : rotations) {
    ConnectParams p = params;
    for (const auto& [key, value] : rotation) {
      p.keys.push_back(key);
      p.values.push_back(value);
    }
    orders.push_back(std::move(p));
  }
  if (orders.empty()) orders.push_back(std::move(params));

  settings.maxConns = std::max(1, settings.maxConns);
  settings.minConns = std::clamp(settings.minConns, 0, settings.maxConns);
  settings.maxWaiting = std::max(0, settings.maxWaiting);
  return std::make_shared<PoolImpl>(std::move(ex), std::move(orders), settings);
}

}  // namespace velmio::db
