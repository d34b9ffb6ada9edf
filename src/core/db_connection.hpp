#pragma once
// One non-blocking libpq connection whose socket is watched by Asio.
//
// libpq owns the socket: the descriptor is released, never closed. A
// connection is used by one coroutine at a time; the pool hands it out.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "core/db_unavailable.hpp"

struct pg_conn;

namespace velmio::db {

// What a connection is opened with: libpq keywords and values (the URL is
// the "dbname" value, expanded), the texts its errors must never show, and
// the time allowed for connecting.
struct ConnectParams {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<std::string> secrets;
  std::chrono::milliseconds timeout{10000};
};

class Connection {
 public:
  struct Opened {
    std::unique_ptr<Connection> conn;  // null on failure
    std::string error;                 // the client's description, secrets masked
  };

  // Connects without blocking a thread. Must run on a strand (or another
  // executor whose handlers never run concurrently): the connect deadline
  // cancels waits from a timer on the same executor.
  static asio::awaitable<Opened> open(asio::any_io_executor io, const ConnectParams& params);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one statement with text parameters and reads all of its results.
  asio::awaitable<Result> exec(std::string_view sql, const std::vector<Arg>& args);

  // True when the connection can serve another statement: still connected,
  // outside any transaction, and left in a clean state by the last statement.
  bool reusable() const;

  // How the last failed statement left the connection: whether the server
  // ended the session or the socket failed, and whether the statement had
  // been sent in full before that.
  FailedOn failedOn() const;
  // Never handed out again (its server no longer takes writes).
  void discard() { poisoned_ = true; }

  // "host:port" of the server the connection reached (with several hosts in
  // the URL, the one that answered).
  std::string address() const;
  // Whether that server said at connection time that it is a standby in
  // recovery (servers from version 14 on say so; older ones say nothing).
  bool inRecovery() const;

  // For an idle connection: reads whatever the server sent meanwhile (a
  // shutdown notice, the end of the stream) without waiting, and says whether
  // the connection is still usable.
  bool checkIdle();

  // Moves the socket's watch to another executor's loop, so that a statement
  // run from a coroutine on that loop is woken on its own thread.
  bool onExecutor(const asio::any_io_executor& ex) { return socket_.get_executor() == ex; }
  void rebind(const asio::any_io_executor& ex);

  std::chrono::steady_clock::time_point lastUsed{};
  // The pool's generation when the connection was opened: connections of an
  // older one reached a server that has since stopped taking writes.
  std::uint64_t generation = 0;

 private:
  Connection(pg_conn* conn, asio::posix::stream_descriptor socket, std::vector<std::string> secrets);
  // Messages the server sends outside a statement; a FATAL one announces
  // that the server is about to close the connection.
  static void onNotice(void* self, const pg_result* message);

  pg_conn* conn_;
  asio::posix::stream_descriptor socket_;
  std::vector<std::string> secrets_;
  bool poisoned_ = false;
  bool lost_ = false;       // the session ended or the socket failed
  bool sentWhole_ = false;  // the last statement left in full
};

}  // namespace velmio::db
