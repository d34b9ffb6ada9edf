#pragma once
// Throwaway databases for the suite and an io_context run by two threads.
//
// The server comes from PGHOST, PGPORT and PGUSER (trust authentication);
// each test process creates a database of its own and drops it at exit.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "db/db.hpp"

namespace velmio::testing {

namespace asio = boost::asio;

struct TestDb {
  bool ready = false;
  std::string problem;  // why the database could not be made
  std::string name;
  std::string host, port, user;
  // postgresql://user@host:port/name
  std::string url() const;
  std::string urlFor(const std::string& database) const;
};

// The suite's empty database (made on first use).
const TestDb& testDb();
// The suite's database holding the service's schema, copied from the
// template database (VELMIO_TEMPLATE_DB, default velmio_template).
const TestDb& schemaDb();
// As adminQuery, on schemaDb().
std::string schemaQuery(const std::string& sql);

// Runs one statement on a blocking admin connection to the suite's database
// and returns its first value ("" for none); fails the test on error.
std::string adminQuery(const std::string& sql);

// An io_context run by two threads, as in the service.
class IoThreads {
 public:
  IoThreads();
  ~IoThreads();
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Each coroutine runs on a strand of its own, as each of the service's
  // coroutines runs on a loop of one thread: a socket wait that completes
  // while it is still being queued must not resume on the other thread.
  template <class T>
  std::future<T> spawn(asio::awaitable<T> aw) {
    return asio::co_spawn(asio::make_strand(io_), std::move(aw), asio::use_future);
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    return spawn(std::move(aw)).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread a_, b_;
};

// A started pool on the suite's empty database, or on another one.
std::shared_ptr<db::Pool> makePool(IoThreads& io, db::PoolSettings settings = {});
std::shared_ptr<db::Pool> makePoolOn(IoThreads& io, const TestDb& target, db::PoolSettings settings = {});

// Polls cond every 10 ms until it holds or the time is up.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Base fixture: fails every test when there is no database server.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testDb().ready) << testDb().problem;
  }
};

}  // namespace velmio::testing
