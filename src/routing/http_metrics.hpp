#pragma once
// Request figures of the HTTP server, by route: requests by method and
// status, a latency histogram, and the requests in flight.
//
// Counting costs a few relaxed atomic additions and no lock or allocation:
// every route slot is built at start-up, and each thread adds to a shard of
// its own (threads beyond the shard count share one, which the atomics keep
// right). A scrape sums the shards.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmio {

class HttpMetrics {
 public:
  // Upper bounds of the latency buckets, in seconds (the last bucket, +Inf, is implied).
  static constexpr std::array<double, 13> kBucketBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                            0.25,  0.5,    1,     2.5,  5,     10};
  static constexpr std::size_t kBuckets = kBucketBounds.size() + 1;
  // Label of the slot that takes every path no route has.
  static constexpr std::string_view kUnmatched = "unmatched";

  // routes: the path of each slot (Router::slotPaths()); one more slot,
  // kUnmatched, follows them.
  explicit HttpMetrics(std::vector<std::string> routes);
  ~HttpMetrics();
  HttpMetrics(const HttpMetrics&) = delete;
  HttpMetrics& operator=(const HttpMetrics&) = delete;

  // A request entered the chain.
  void started();
  // It left with this status after took: counted, timed, out of flight.
  void finished(std::size_t slot, std::string_view method, int status, std::chrono::nanoseconds took);
  // A request that left the chain (a protocol upgrade): counted only.
  void counted(std::size_t slot, std::string_view method, int status);

  struct RequestCount {
    std::string_view method;
    int status;  // 0 for the overflow entry ("other")
    std::uint64_t count;
  };
  struct RouteFigures {
    std::string_view route;
    std::vector<RequestCount> requests;        // by method, then status
    std::array<std::uint64_t, kBuckets> buckets{};  // per bucket, not cumulative
    std::uint64_t observed = 0;                // requests timed
    double seconds = 0;                        // their time in all
  };
  // Routes that have seen requests, in slot order.
  std::vector<RouteFigures> snapshot() const;
  std::int64_t inFlight() const;

 private:
  struct Slot;
  struct Shard;
  Shard& shard();
  void count(Slot& slot, std::string_view method, int status);

  std::vector<std::string> routes_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace velmio
