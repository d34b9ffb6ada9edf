#include <utility>

#include "core/db_connection.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "core/db_error.hpp"

namespace velmio::db {

namespace {

using Descriptor = asio::posix::stream_descriptor;

void ignoreNotice(void*, const char*) {}

// Whether the socket is ready now (or in error, which libpq then reports).
bool readyNow(int fd, bool write) {
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

// Waits until the socket may be read (or written). Asio watches descriptors
// edge-triggered; queuing a wait re-arms the descriptor with the kernel, which
// reports readiness that arrived before the wait too. When recheck is set the
// socket is also polled once the wait is queued, and the wait is cancelled at
// once when it is already ready: connecting uses that, while a statement's
// reply, which is seldom there that soon, saves the extra call.
asio::awaitable<void> waitReady(Descriptor& sd, bool write, bool recheck = true) {
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  const auto type = write ? Descriptor::wait_write : Descriptor::wait_read;
  // Named, not a temporary: g++ 12 destroys lambda temporaries inside a
  // co_await expression twice.
  auto start = [&sd, type, write, recheck](auto handler) {
    sd.async_wait(type, std::move(handler));
    if (recheck && readyNow(sd.native_handle(), write)) {
      boost::system::error_code ignored;
      sd.cancel(ignored);
    }
  };
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(start),
                                                                                  token);
}

// Watches libpq's socket through a duplicate descriptor of our own. libpq
// closes its socket when the server goes away; had Asio registered that same
// number, a socket opened meanwhile under the number could lose its
// registration when ours is taken down. The duplicate keeps the number ours
// until we close it.
bool watch(Descriptor& sd, int libpqFd, std::string& error) {
  boost::system::error_code ec;
  if (sd.is_open()) sd.close(ec);
  const int fd = ::fcntl(libpqFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("could not watch the connection socket: ") + std::strerror(errno);
    return false;
  }
  sd.assign(fd, ec);
  if (ec) {
    ::close(fd);
    error = "could not watch the connection socket: " + ec.message();
    return false;
  }
  return true;
}

// State shared with the connect deadline's timer handler; both run on the
// connecting coroutine's strand.
struct Deadline {
  bool done = false;
  bool expired = false;
  Descriptor* socket = nullptr;
};

struct EndDeadline {
  std::shared_ptr<Deadline> d;
  asio::steady_timer& timer;
  ~EndDeadline() {
    d->done = true;
    try {
      timer.cancel();
    } catch (...) {
    }
  }
};

bool hasZeroByte(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

Connection::Connection(pg_conn* conn, Descriptor socket, std::vector<std::string> secrets)
    : conn_(conn), socket_(std::move(socket)), secrets_(std::move(secrets)) {
  PQsetNoticeReceiver(conn_, &Connection::onNotice, this);
}

void Connection::onNotice(void* self, const pg_result* message) {
  const char* severity = PQresultErrorField(message, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (!severity) return;
  const std::string_view s = severity;
  if (s == "FATAL" || s == "PANIC") {
    auto* c = static_cast<Connection*>(self);
    c->poisoned_ = true;
    c->lost_ = true;
  }
}

Connection::~Connection() {
  boost::system::error_code ignored;
  socket_.close(ignored);  // our duplicate; libpq closes its own in PQfinish
  PQfinish(conn_);
}

asio::awaitable<Connection::Opened> Connection::open(asio::any_io_executor io,
                                                     const ConnectParams& params) {
  std::vector<const char*> keys, values;
  for (std::size_t i = 0; i < params.keys.size(); ++i) {
    keys.push_back(params.keys[i].c_str());
    values.push_back(params.values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
      PQconnectStartParams(keys.data(), values.data(), 1), &PQfinish);
  if (!conn) co_return Opened{nullptr, "out of memory"};
  if (PQstatus(conn.get()) == CONNECTION_BAD)
    co_return Opened{nullptr, cleanClientText(PQerrorMessage(conn.get()), params.secrets)};
  PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);

  auto deadline = std::make_shared<Deadline>();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Descriptor sd(io);
  deadline->socket = &sd;
  EndDeadline endDeadline{deadline, timer};
  timer.expires_after(params.timeout);
  timer.async_wait([deadline](boost::system::error_code ec) {
    if (ec || deadline->done) return;
    deadline->expired = true;
    boost::system::error_code ignored;
    if (deadline->socket->is_open()) deadline->socket->cancel(ignored);
  });

  std::string error;
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) {
      error = PQerrorMessage(conn.get());
      break;
    }
    // libpq may move on to another socket (another address of the host), so
    // the socket is watched afresh at every step.
    const int fd = PQsocket(conn.get());
    if (fd < 0) {
      error = PQerrorMessage(conn.get());
      break;
    }
    if (!watch(sd, fd, error)) break;
    co_await waitReady(sd, st == PGRES_POLLING_WRITING);
    if (deadline->expired) {
      const char* host = PQhost(conn.get());
      const char* port = PQport(conn.get());
      error = std::string("connection to server at \"") + (host ? host : "") + "\", port " +
              (port ? port : "") + " failed: timeout expired";
      break;
    }
    st = PQconnectPoll(conn.get());
  }
  if (st != PGRES_POLLING_OK) {
    boost::system::error_code ignored;
    sd.close(ignored);
    co_return Opened{nullptr, cleanClientText(error, params.secrets)};
  }
  if (PQsetnonblocking(conn.get(), 1) != 0) {
    boost::system::error_code ignored;
    sd.close(ignored);
    co_return Opened{nullptr, cleanClientText(PQerrorMessage(conn.get()), params.secrets)};
  }
  deadline->done = true;
  std::unique_ptr<Connection> c(new Connection(conn.release(), std::move(sd), params.secrets));
  co_return Opened{std::move(c), {}};
}

asio::awaitable<Result> Connection::exec(std::string_view sql, const std::vector<Arg>& args) {
  // Statement texts and parameters travel as C strings: a zero byte would
  // silently cut them short, so it is refused the way the server refuses it.
  bool zero = hasZeroByte(sql);
  for (const auto& a : args) zero = zero || (a.value() && hasZeroByte(*a.value()));
  if (zero)
    co_return Result(Error{Error::Kind::Run,
                           "ERROR: invalid byte sequence for encoding \"UTF8\": 0x00 (SQLSTATE 22021)",
                           "22021"});

  sentWhole_ = false;
  if (poisoned_) {
    lost_ = true;
    co_return Result(Error{Error::Kind::Send, "the connection is no longer usable", ""});
  }

  const std::string text(sql);
  std::vector<const char*> values;
  values.reserve(args.size());
  for (const auto& a : args) values.push_back(a.value() ? a.value()->c_str() : nullptr);

  if (!PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    poisoned_ = lost_ = true;
    co_return Result(clientError(PQerrorMessage(conn_), secrets_));
  }
  for (;;) {
    const int f = PQflush(conn_);
    if (f == 0) break;
    if (f < 0) {
      poisoned_ = lost_ = true;
      co_return Result(clientError(PQerrorMessage(conn_), secrets_));
    }
    co_await waitReady(socket_, true);
    if (!PQconsumeInput(conn_)) {
      poisoned_ = lost_ = true;
      co_return Result(clientError(PQerrorMessage(conn_), secrets_));
    }
  }
  sentWhole_ = true;

  std::optional<Error> error;
  std::shared_ptr<pg_result> last;
  for (;;) {
    while (PQisBusy(conn_)) {
      co_await waitReady(socket_, false, false);
      if (!PQconsumeInput(conn_)) {
        // The server's own error (a shutdown notice) says more than the
        // end of the stream that follows it.
        poisoned_ = lost_ = true;
        co_return Result(error ? *error : clientError(PQerrorMessage(conn_), secrets_));
      }
    }
    PGresult* r = PQgetResult(conn_);
    if (!r) break;
    std::shared_ptr<pg_result> owned(r, &PQclear);
    switch (PQresultStatus(r)) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        last = std::move(owned);
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // COPY is not spoken here; the connection cannot be reused.
        poisoned_ = true;
        co_return Result(Error{Error::Kind::Send, "COPY statements are not supported", ""});
      default:
        if (!error) error = errorFromResult(r, secrets_);
        if (const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED)) {
          const std::string_view s = severity;
          if (s == "FATAL" || s == "PANIC") poisoned_ = lost_ = true;
        }
        break;
    }
  }
  if (error) co_return Result(std::move(*error));
  if (!last) co_return Result(Error{Error::Kind::Send, "no result from the database", ""});
  co_return Result(std::move(last));
}

void Connection::rebind(const asio::any_io_executor& ex) {
  if (onExecutor(ex)) return;
  Descriptor moved(ex);
  if (socket_.is_open()) {
    boost::system::error_code ec;
    const int fd = socket_.release();
    moved.assign(fd, ec);
    if (ec) {
      ::close(fd);
      poisoned_ = true;  // no socket to wait on: the next statement fails and the pool drops it
    }
  }
  socket_ = std::move(moved);
}

bool Connection::reusable() const {
  return !poisoned_ && PQstatus(conn_) == CONNECTION_OK &&
         PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

FailedOn Connection::failedOn() const {
  return FailedOn{lost_ || PQstatus(conn_) != CONNECTION_OK, sentWhole_};
}

std::string Connection::address() const {
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  return std::string(host ? host : "") + ":" + (port ? port : "");
}

bool Connection::inRecovery() const {
  const char* v = PQparameterStatus(conn_, "in_hot_standby");
  return v && std::string_view(v) == "on";
}

bool Connection::checkIdle() {
  for (int round = 0; round < 4; ++round) {
    if (!reusable()) return false;
    if (!readyNow(socket_.native_handle(), false)) return true;
    if (!PQconsumeInput(conn_)) return false;
    PQisBusy(conn_);  // parses what arrived, so that a FATAL notice is seen now
  }
  return reusable();
}

}  // namespace velmio::db
