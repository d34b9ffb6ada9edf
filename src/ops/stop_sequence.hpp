#pragma once
// The process's stop on SIGTERM or SIGINT: refuse new connections, answer
// every request already read, end realtime sessions so their clients
// reconnect elsewhere, close the database pool and the Redis connections,
// exit 0; within SHUTDOWN_TIMEOUT_SECONDS, past which what is left is closed.
// A second signal ends the process at once.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_stop.hpp"

namespace velmio {

struct StopSettings {
  // The whole stop, from the signal to the exit.
  std::chrono::milliseconds timeout{25000};
  // How long a connection between requests may still send one once the stop
  // began (a balancer that picked it from its idle connections as the stop
  // began). Kept above the balancer's idle timeout for its connections, it
  // never closes one the balancer may still be sending on.
  std::chrono::milliseconds idleGrace{2000};
};

// The defaults above, with SHUTDOWN_TIMEOUT_SECONDS and SHUTDOWN_IDLE_GRACE_MS
// when they hold a whole number (a positive one for the timeout); the grace is
// never longer than the timeout.
StopSettings stopSettingsFromEnvironment();

// What a stop goes through, in this order.
struct StopParts {
  std::shared_ptr<HttpStop> http;
  std::function<std::size_t()> realtimeSessions;  // open now
  std::function<std::size_t()> closeRealtime;     // closes them; how many were open
  std::function<std::string()> realtimeLeft;      // what is still open, "" once nothing
  std::function<void()> closePool;
  std::function<void(std::function<void()> done)> stopRedis;
  // Every event loop: each finishes what it has queued (request-log lines
  // among it) before the process exits.
  std::vector<boost::asio::any_io_executor> loops;
};

// Watches SIGTERM and SIGINT on io (call once, before serving). The stop runs
// on io; the process exits from it.
void stopOnSignals(boost::asio::io_context& io, StopSettings settings, StopParts parts);

}  // namespace velmio
