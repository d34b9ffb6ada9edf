#pragma once
// A pool that passes every statement to a real one and counts them, so a test
// can assert how many statements one request sends.
#include <atomic>
#include <memory>

#include "db/db.hpp"

namespace velmio::testing {

class CountingPool final : public db::Pool {
 public:
  explicit CountingPool(std::shared_ptr<db::Pool> inner) : inner_(std::move(inner)) {}

  void start() override { inner_->start(); }
  asio::awaitable<db::Result> query(std::string_view sql, std::vector<db::Arg> args) override {
    ++statements_;
    return inner_->query(sql, std::move(args));
  }
  // A transaction counts its BEGIN; the statements inside it are not seen here.
  asio::awaitable<db::TxBegin> begin() override {
    ++statements_;
    return inner_->begin();
  }
  int openConnections() const override { return inner_->openConnections(); }
  int idleConnections() const override { return inner_->idleConnections(); }

  int statements() const { return statements_.load(); }
  void reset() { statements_ = 0; }

 private:
  std::shared_ptr<db::Pool> inner_;
  std::atomic<int> statements_{0};
};

}  // namespace velmio::testing
