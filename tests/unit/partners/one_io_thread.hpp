#pragma once
// An event loop run by one thread, as each of the service's loops is, with a
// pool on it. The pool's socket waits rely on that: a wait that completes
// while it is still being queued must not resume on another thread.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "db/db.hpp"
#include "support/pg_fixture.hpp"

namespace velmio::partners {

class OneIoThread {
 public:
  OneIoThread() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~OneIoThread() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return boost::asio::co_spawn(io_, std::move(aw), boost::asio::use_future).get();
  }

  // A started pool on the database; null (and a failed expectation) when the
  // URL is refused.
  std::shared_ptr<db::Pool> poolOn(const velmio::testing::TestDb& target) {
    std::string error;
    auto pool = db::Pool::create(io_.get_executor(), target.url(), db::PoolSettings{}, error);
    EXPECT_TRUE(pool) << error;
    if (pool) pool->start();
    return pool;
  }

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace velmio::partners
