/*
 * Ends the process in order once a signal arrives. stopOnSignals() arms a Stopper, whose run()
 * coroutine logs the load, marks the stop, closes the intake and the sessions, then polls until
 * HTTP and realtime are empty or the deadline passes. The pool and Redis close after that, since
 * requests being drained may still need them. The loops are flushed last, so that queued work gets
 * its turn before _Exit.
 */
#include "ops/stop_sequence.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/env_number.hpp"
#include "ops/lifecycle.hpp"
#include "base/log.hpp"

namespace velmio {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kCheckEvery{20};
// The Redis connections get this long to close before the exit goes on.
constexpr milliseconds kRedisClose{1000};
// Each loop gets this long to finish what it has queued.
constexpr milliseconds kLoopsFlush{500};

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

std::string secondsText(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(d).count());
  return text;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

asio::awaitable<void> pause(milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Waits until done() holds or the time point passes; true when done.
template <class Done>
asio::awaitable<bool> waitFor(Done done, Clock::time_point until) {
  // done() is looked at before the clock, so a condition already met counts even past the
  // deadline, and a deadline in the past costs one look and no pause.
  for (;;) {
    if (done()) co_return true;
    if (Clock::now() >= until) co_return false;
    co_await pause(kCheckEvery);
  }
}

class Stopper {
 public:
  Stopper(asio::io_context& io, StopSettings settings, StopParts parts)
      : io_(io), signals_(io, SIGTERM, SIGINT), settings_(settings), parts_(std::move(parts)) {}

  void watch() {
    // One async_wait delivers one signal, so the handler arms the next wait itself before it
    // starts the stop; without that a second signal would go unseen.
    signals_.async_wait([this](boost::system::error_code ec, int signal) {
      if (ec) return;
      if (started_) {
        // The operator does not want to wait: what is open is cut, and the
        // status says the stop was not clean, as a death by the signal would.
        logLine(std::string("stopping: second signal ") + signalName(signal) + "; exiting at once");
        // SIGTERM (15) gives status 143 and SIGINT (2) gives 130. _Exit runs no destructors or
        // atexit handlers.
        std::_Exit(128 + signal);
      }
      started_ = true;
      watch();
      asio::co_spawn(io_, run(signal), asio::detached);
    });
  }

 private:
  asio::awaitable<void> run(int signal) {
    const auto start = Clock::now();
    const auto deadline = start + settings_.timeout;
    HttpStop& http = *parts_.http;
    logLine(std::string("stopping: signal ") + signalName(signal) + ", draining " +
            plural(http.requestsInFlight(), "request", "requests") + " and " +
            plural(parts_.realtimeSessions(), "realtime session", "realtime sessions"));
    markStopping();
    http.stopAccepting();
    // Only this first count reaches the final log line; sessions closed on later looks are not
    // added.
    const std::size_t sessions = parts_.closeRealtime();
    http.closeIdle(settings_.idleGrace);

    // A handshake under way as the sessions were closed may open one more:
    // it is closed on the next look.
    auto drained = [&] {
      std::string left = parts_.realtimeLeft();
      if (left.find("realtime sessions") != std::string::npos) parts_.closeRealtime();
      return http.connections() == 0 && left.empty();
    };
    const bool clean = co_await waitFor(drained, deadline);
    if (!clean) {
      const std::string left = parts_.realtimeLeft();
      logLine("stopping: shutdown timeout of " + secondsText(settings_.timeout) + " reached; closing " +
              plural(http.connections(), "HTTP connection", "HTTP connections") + " with " +
              plural(http.requestsInFlight(), "request", "requests") + " unanswered" +
              (left.empty() ? std::string() : ", and " + left));
      http.closeAll();
    }
    parts_.closePool();
    // Shared with the callback, which may still fire after the wait below has given up; atomic, so
    // it may be set from another thread.
    auto redisClosed = std::make_shared<std::atomic<bool>>(false);
    parts_.stopRedis([redisClosed] { *redisClosed = true; });
    // The earlier limit wins: with a 25 s timeout, a drain done at 3 s allows Redis until 4 s, one
    // done at 24.6 s only until 25 s.
    co_await waitFor([&] { return redisClosed->load(); }, std::min(Clock::now() + kRedisClose, deadline));

    logLine(std::string(clean ? "stopped" : "stopped at the shutdown timeout") + ": " +
            plural(http.repliesSinceStop(), "request", "requests") + " completed, " +
            plural(sessions, "realtime session", "realtime sessions") + " closed, in " +
            secondsText(Clock::now() - start));
    co_await flushLoops();
    std::_Exit(0);
  }

  // Posts a marker to each loop behind what is already queued there; once the count equals the
  // number of loops, all have come that far. The 500 ms run from now, whatever is left of the
  // deadline, and with no loops the wait ends at once.
  asio::awaitable<void> flushLoops() {
    auto flushed = std::make_shared<std::atomic<std::size_t>>(0);
    for (auto& loop : parts_.loops) asio::post(loop, [flushed] { ++*flushed; });
    co_await waitFor([&] { return flushed->load() == parts_.loops.size(); }, Clock::now() + kLoopsFlush);
  }

  asio::io_context& io_;
  asio::signal_set signals_;
  StopSettings settings_;
  StopParts parts_;
  bool started_ = false;
};

}  // namespace

StopSettings stopSettingsFromEnvironment() {
  StopSettings s;
  if (auto n = wholeFromEnvironment("SHUTDOWN_TIMEOUT_SECONDS"); n && *n > 0) s.timeout = std::chrono::seconds(*n);
  if (auto n = wholeFromEnvironment("SHUTDOWN_IDLE_GRACE_MS")) s.idleGrace = milliseconds(*n);
  // With SHUTDOWN_TIMEOUT_SECONDS=1 and the default grace of 2000 ms, the grace becomes 1000 ms.
  s.idleGrace = std::min(s.idleGrace, s.timeout);
  return s;
}

void stopOnSignals(asio::io_context& io, StopSettings settings, StopParts parts) {
  auto* stopper = new Stopper(io, settings, std::move(parts));  // lives as long as the process
  stopper->watch();
}

}  // namespace velmio
