#pragma once
// The readiness probe's verdict: ready when the database runs a statement
// now, Redis is connected (when the process shares its rooms through it),
// and the process is not stopping.
//
// Probes come every second from several balancers, so a database verdict is
// reused for a short while, and the probes that arrive while a check runs
// wait for that one check instead of starting their own. No thread waits:
// the check is a statement on the pool, raced against a timer.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"

namespace velmio {

struct ReadySettings {
  // How long a probe waits for the database's answer.
  std::chrono::milliseconds timeout{500};
  // How long a database verdict is reused.
  std::chrono::milliseconds reuse{250};
  // Whether Redis must be connected (REDIS_URL is set).
  bool redisRequired = false;
};

// The defaults, with timeout from READY_TIMEOUT_MS and reuse from
// READY_CACHE_MS when they hold a whole number (reuse may be 0).
ReadySettings readySettingsFromEnvironment();

struct ReadyVerdict {
  bool ready = false;
  std::string reason;  // empty when ready
};

class Readiness : public std::enable_shared_from_this<Readiness> {
 public:
  Readiness(std::shared_ptr<db::Pool> pool, ReadySettings settings)
      : pool_(std::move(pool)), settings_(settings) {}

  // Every call, and the checks it starts, must run on one thread (the
  // listener's loop): the state below has no lock.
  boost::asio::awaitable<ReadyVerdict> check();

 private:
  using Clock = std::chrono::steady_clock;
  boost::asio::awaitable<ReadyVerdict> databaseVerdict();
  boost::asio::awaitable<void> runCheck();

  std::shared_ptr<db::Pool> pool_;
  const ReadySettings settings_;
  std::optional<ReadyVerdict> database_;  // the last database verdict
  Clock::time_point databaseAt_{};        // when it was reached
  bool checking_ = false;                 // a statement is under way
  std::optional<ReadyVerdict> answer_;    // the last statement's verdict
  Clock::time_point answerAt_{};
  std::vector<boost::asio::steady_timer*> waiting_;  // probes waiting for the statement
};

}  // namespace velmio
