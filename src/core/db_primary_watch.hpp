#pragma once
// What the primary's pool has seen of its server: when it lost the primary
// and when, and where, it reached one again. A failover is counted when a
// connection reaches a server that takes writes after the pool had lost the
// one before (a restart of the same server counts too: from the client's
// side the two look alike), or when it reaches another address than the
// last one without a loss seen in between (a switchover quicker than the
// pool's checks). Not thread-safe: the pool calls it under its lock.
#include <chrono>
#include <string>
#include <string_view>

namespace velmio::db {

class PrimaryWatch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Change {
    bool failover = false;
    std::string logLine;  // empty when there is nothing to say
  };

  // A connection reached a server that takes writes at address ("host:port").
  Change reached(const std::string& address, Clock::time_point now);
  // The primary is gone (reason says how the pool saw it). Only the first
  // loss after a primary was reached says anything; before any was reached
  // there is nothing to lose.
  Change lost(std::string_view reason, Clock::time_point now);

  bool isLost() const { return lost_; }

 private:
  bool everReached_ = false;
  bool lost_ = false;
  Clock::time_point lostAt_{};
  std::string address_;
};

}  // namespace velmio::db
