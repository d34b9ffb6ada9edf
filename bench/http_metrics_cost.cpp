// What counting one request costs the thread that handles it: started() and
// finished() of the request figures (what every request does when
// METRICS_PORT is set), on 1 and 2 threads at once, next to a steady_clock
// read (the chain reads the clock once more for them).
//   http_metrics_cost [REQUESTS]   (20,000,000 per case by default)
//   prints: nanoseconds per request for each case
// Built by CMake: target bench_http_metrics_cost, in <build>/bench/http_metrics_cost (bench/CMakeLists.txt).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "routing/http_metrics.hpp"

using Clock = std::chrono::steady_clock;

namespace {

int kRequests = 20'000'000;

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

int main(int argc, char** argv) {
  if (argc > 1) kRequests = std::max(1, std::atoi(argv[1]));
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
