// What counting one request costs the thread that handles it: started() and
// finished() of the request figures (what every request does when
// METRICS_PORT is set), on 1 and 2 threads at once, next to a steady_clock
// read (the chain reads the clock once more for them).
//   prints: nanoseconds per request for each case
// Build: g++ -O2 -std=c++20 -I src bench/http_metrics_cost.cpp src/core/http_metrics.cpp -lpthread \
//          -o /tmp/http_metrics_cost
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/http_metrics.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRequests = 20'000'000;

// Nanoseconds per request on each of `threads` threads counting at once.
double perRequest(velmio::HttpMetrics& m, int threads) {
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&m, t] {
      for (int i = 0; i < kRequests; ++i) {
        m.started();
        m.finished((i + t) % 80, i % 4 ? "GET" : "POST", i % 16 ? 200 : 404, std::chrono::microseconds(i % 3000));
      }
    });
  for (auto& w : workers) w.join();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRequests;
}

}  // namespace

int main() {
  std::vector<std::string> routes;
  for (int i = 0; i < 86; ++i) routes.push_back("/route/" + std::to_string(i));
  velmio::HttpMetrics metrics(routes);
  perRequest(metrics, 1);  // warm
  const auto start = Clock::now();
  volatile long long sink = 0;
  for (int i = 0; i < kRequests; ++i) sink = sink + Clock::now().time_since_epoch().count();
  const double clock = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRequests;
  std::printf("steady_clock::now()                 %6.1f ns\n", clock);
  std::printf("count one request, 1 thread         %6.1f ns\n", perRequest(metrics, 1));
  std::printf("count one request, 2 threads at once %5.1f ns (each thread)\n", perRequest(metrics, 2));
}
