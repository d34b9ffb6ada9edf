#pragma once
// PostgreSQL access: a pool of non-blocking libpq connections driven by Asio.
//
// Every statement is a fixed text with positional parameters ($1, $2, ...),
// sent in text form. A statement fails in one of two ways:
//   Send - it could not be sent or prepared (no connection, syntax error,
//          unknown table, column, type or function);
//   Run  - it failed while running (constraint or foreign key violated, a
//          text that is not a value of the enum it is cast to, ...).
// Handlers decide per route which kind they report.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

struct pg_result;

namespace velmio::db {

namespace asio = boost::asio;

// Why a statement could not be served while the primary server is away or
// changing (see db_unavailable.hpp); None for every other failure.
enum class Unavailable {
  None,
  NoPrimary,  // no connection to a server that takes writes, or it went away before the statement could count
  ReadOnly,   // the server refused it as read-only: it is no longer the primary
  AckLost,    // sent whole (a write, or a COMMIT), then the connection died: it may have committed
};

struct Error {
  enum class Kind { Send, Run, NoRows };
  Kind kind = Kind::Run;
  // "ERROR: message (SQLSTATE xxxxx)" for server errors, "no rows in result set"
  // for an empty single-row read, the client's description (never the
  // password) for connection failures.
  std::string text;
  std::string sqlstate;  // five characters for server errors, else empty
  // For a violated constraint: its name and the table it belongs to (for a
  // foreign key, the referencing table), as the server reports them.
  std::string constraint{};
  std::string table{};
  // Set by the primary's pool; such a failure is always a Send error.
  Unavailable unavailable = Unavailable::None;
};

// One statement parameter in text form; NULL when empty.
class Arg {
 public:
  Arg() = default;  // NULL
  Arg(std::nullptr_t) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(const char* s) : v_(std::string(s)) {}
  Arg(double d);
  Arg(int i) : v_(std::to_string(i)) {}
  Arg(long i) : v_(std::to_string(i)) {}
  Arg(long long i) : v_(std::to_string(i)) {}
  Arg(bool b) : v_(b ? "true" : "false") {}
  template <class T>
  Arg(const std::optional<T>& o) {
    if (o) *this = Arg(*o);
  }
  // A free JSON value: strings as their text, numbers and booleans in text
  // form, objects and arrays as JSON text, null as NULL.
  static Arg fromJson(const Json& j);

  const std::optional<std::string>& value() const { return v_; }

 private:
  std::optional<std::string> v_;
};

// A statement's outcome: its rows (text form) or its error.
class Result {
 public:
  Result() = default;
  explicit Result(Error e) : error_(std::move(e)) {}
  Result(std::shared_ptr<pg_result> res) : res_(std::move(res)) {}

  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }
  // True when the statement could not be sent or prepared.
  bool sendFailed() const { return error_ && error_->kind == Error::Kind::Send; }

  int rows() const;
  int cols() const;
  std::string_view colName(int c) const;
  unsigned colType(int c) const;  // the column's type OID
  int col(std::string_view name) const;  // -1 when absent (last column of that name wins)
  bool isNull(int r, int c) const;
  std::string_view text(int r, int c) const;  // "" for NULL
  // Rows changed by an INSERT/UPDATE/DELETE without RETURNING.
  std::int64_t affected() const;

  // Typed reads by column name; nullopt for NULL, an absent column or a text
  // that does not convert.
  std::optional<std::string> getText(int r, std::string_view col) const;
  std::optional<double> getDouble(int r, std::string_view col) const;
  std::optional<std::int64_t> getInt(int r, std::string_view col) const;
  std::optional<bool> getBool(int r, std::string_view col) const;

 private:
  std::shared_ptr<pg_result> res_;
  std::optional<Error> error_;
};

// A database transaction on one connection, held from BEGIN to its end.
// Statements run one after the other through query(). A Tx that is
// destroyed without commit() or rollback() ends its connection, which makes
// the server roll the transaction back.
class Tx {
 public:
  virtual ~Tx() = default;
  virtual asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args = {}) = 0;
  // As query, but an empty result is the NoRows error "no rows in result set".
  asio::awaitable<Result> queryRow(std::string_view sql, std::vector<Arg> args = {});
  // COMMIT. When a statement of the transaction failed, the server rolls
  // back instead and the first failure is returned; the commit's own failure
  // is returned likewise. The connection goes back to the pool either way.
  virtual asio::awaitable<std::optional<Error>> commit() = 0;
  // ROLLBACK, and the connection goes back to the pool.
  virtual asio::awaitable<void> rollback() = 0;
};

struct TxBegin {
  std::unique_ptr<Tx> tx;       // null when BEGIN could not run
  std::optional<Error> error;   // then the reason (a Send error)
};

struct PoolSettings {
  int maxConns = 30;
  int minConns = 5;
  std::chrono::seconds idleTimeout{900};
  // Statements waiting for a connection at once; past it a new statement
  // fails at once (a Send error) instead of joining the queue.
  int maxWaiting = 5000;
  // A statement that has waited this long for a connection fails (a Send
  // error). Checked on the pool's half-second tick and whenever a connection
  // is handed over, so the answer may come up to a tick later.
  std::chrono::milliseconds waitTimeout{15000};
  // After a failed connection attempt the pool waits before the next one,
  // from a quarter second doubling up to this (each wait drawn between half
  // and all of it, so that processes do not knock together).
  std::chrono::milliseconds reconnectMax{1000};
  // The pool's server must take writes (the primary): connections that land
  // on a server in recovery are refused, a statement refused as read-only
  // makes the pool drop its connections and reconnect, and failures while
  // the primary is away are marked (Error::unavailable) and counted. Off
  // for the replicas' pools.
  bool writes = true;
};

// The defaults above, with maxWaiting from DB_MAX_WAITING, waitTimeout from
// DB_WAIT_TIMEOUT_SECONDS and reconnectMax from DB_RECONNECT_MAX_MS when they
// hold a positive whole number.
PoolSettings poolSettingsFromEnvironment();

// The pool's connections and waiting statements at one moment.
struct PoolFigures {
  int idle = 0;
  int busy = 0;        // running a statement or held by a transaction
  int connecting = 0;  // attempts under way
  int waiting = 0;     // statements waiting for a connection
};

class Pool {
 public:
  // Validates the connection URL without connecting. Returns nullptr and sets
  // error when it cannot be parsed.
  static std::shared_ptr<Pool> create(asio::any_io_executor ex, const std::string& url,
                                      PoolSettings settings, std::string& error);
  virtual ~Pool() = default;

  // Opens the minimum connections in the background and keeps them open.
  virtual void start() = 0;

  // Runs one statement on a free connection, waiting for one when all are
  // busy (within the settings' maxWaiting and waitTimeout).
  virtual asio::awaitable<Result> query(std::string_view sql, std::vector<Arg> args = {}) = 0;
  // As query, but an empty result is the NoRows error "no rows in result set".
  asio::awaitable<Result> queryRow(std::string_view sql, std::vector<Arg> args = {});

  // Takes a connection for a transaction of its own and starts it.
  virtual asio::awaitable<TxBegin> begin() = 0;

  // The process is stopping: idle connections are closed now, busy ones as
  // their statement or transaction ends, and statements from now on fail at
  // once (a Send error). Nothing connects again.
  virtual void close() {}

  // Figures for tests and benchmarks.
  virtual int openConnections() const = 0;
  virtual int idleConnections() const = 0;
  // For the metrics page; pools that wrap another answer from the two above.
  virtual PoolFigures figures() const {
    PoolFigures f;
    f.idle = idleConnections();
    f.busy = openConnections() - f.idle;
    return f;
  }
};

}  // namespace velmio::db
