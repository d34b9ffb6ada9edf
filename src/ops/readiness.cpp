/*
 * Answers readiness probes from state shared on one event loop. check() looks at the stop flag
 * first, then the database verdict, then the Redis counter. databaseVerdict() starts at most one
 * runCheck() at a time and sleeps on a timer in its own frame; runCheck() stores the answer and
 * cancels the registered timers, which wakes the sleepers early.
 */
#include "ops/readiness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>

#include "base/env_number.hpp"
#include "base/event_counters.hpp"
#include "ops/lifecycle.hpp"

namespace velmio {
namespace {

namespace asio = boost::asio;

// The readiness statement.
constexpr const char* kReadySql = "SELECT 1";

constexpr long kLongestMs = 60'000;
constexpr std::size_t kReasonChars = 200;

std::optional<long> millisecondsEnv(const char* name) {
  auto n = wholeFromEnvironment(name);
  if (!n) return std::nullopt;
  return std::min<long>(*n, kLongestMs);
}

// The first line of an error, cut short.
std::string shortReason(std::string text) {
  text = text.substr(0, text.find('\n'));
  if (text.size() > kReasonChars) text = text.substr(0, kReasonChars) + "...";
  return text;
}

}  // namespace

ReadySettings readySettingsFromEnvironment() {
  ReadySettings s;
  if (auto ms = millisecondsEnv("READY_TIMEOUT_MS"); ms && *ms > 0) s.timeout = std::chrono::milliseconds(*ms);
  if (auto ms = millisecondsEnv("READY_CACHE_MS")) s.reuse = std::chrono::milliseconds(*ms);
  return s;
}

asio::awaitable<void> Readiness::runCheck() {
  // The coroutine is detached, so it holds its own reference: the object stays alive until the
  // statement ends, even if its owner has let go.
  auto self = shared_from_this();
  db::Result r = co_await pool_->query(kReadySql);
  checking_ = false;
  answer_ = r.ok() ? ReadyVerdict{true, ""} : ReadyVerdict{false, "database: " + shortReason(r.error()->text)};
  answerAt_ = Clock::now();
  for (auto* timer : waiting_) timer->cancel();
}

asio::awaitable<ReadyVerdict> Readiness::databaseVerdict() {
  const auto asked = Clock::now();
  if (database_ && asked - databaseAt_ < settings_.reuse) co_return *database_;
  auto ex = co_await asio::this_coro::executor;
  if (!checking_) {
    checking_ = true;
    asio::co_spawn(ex, runCheck(), asio::detached);
  }
  // A statement still under way from an earlier probe is waited for too:
  // while the database is stalled, probes never pile statements up.
  if (checking_) {
    asio::steady_timer timer(ex, asked + settings_.timeout);
    waiting_.push_back(&timer);
    boost::system::error_code ec;
    // Expiry and cancellation both end here without an exception; the time of the answer, not ec,
    // tells them apart.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The timer dies with this block, so its pointer must leave the list first.
    std::erase(waiting_, &timer);
  }
  // Only an answer reached since this probe asked counts: for one that asked at 1000 ms, an answer
  // from 1120 is used and one left over from 700 is not.
  ReadyVerdict v = answer_ && answerAt_ >= asked
                       ? *answer_
                       : ReadyVerdict{false, "database: no answer within " +
                                                 std::to_string(settings_.timeout.count()) + " ms"};
  // A timeout is kept as a verdict too, so probes within the reuse time get it without waiting.
  database_ = v;
  databaseAt_ = Clock::now();
  co_return v;
}

asio::awaitable<ReadyVerdict> Readiness::check() {
  if (isStopping()) co_return ReadyVerdict{false, "stopping"};
  ReadyVerdict v = co_await databaseVerdict();
  if (!v.ready) co_return v;
  if (settings_.redisRequired && eventCounters().redisConnected.load(std::memory_order_relaxed) == 0)
    co_return ReadyVerdict{false, "redis: not connected"};
  // A stop may have begun while the database was awaited.
  if (isStopping()) co_return ReadyVerdict{false, "stopping"};
  co_return v;
}

}  // namespace velmio
