/*
 * Checks how requests are counted, timed and exported as text. Requests go through a RequestChain,
 * which finds the route and reports to HttpMetrics by slot number; a slot is an index into the
 * path list the metrics were built with, so that list must come from the chain's own router. A
 * snapshot then gives status counts and duration buckets per route, which counts() flattens for
 * comparison. Direct calls to started() and finished() come in pairs, since together they bring
 * the in-flight number back to 0.
 */
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>
#include <thread>

#include "routing/http_metrics.hpp"
#include "ops/metrics_text.hpp"
#include "routing/middleware.hpp"

using namespace velmio;
using namespace std::chrono_literals;

namespace {

// The returned lambda is a coroutine that reads code from the lambda object, so the Handler must
// outlive the awaitable it gave out; here the chain's router holds it.
Handler status(int code) {
  return [code](App&, const Request&) -> asio::awaitable<Reply> {
    Reply r;
    r.status = code;
    co_return r;
  };
}

asio::awaitable<Reply> boom(App&, const Request&) {
  throw std::runtime_error("handler failed");
  // Not reached, but it makes the function a coroutine: the exception then appears when the reply
  // is awaited instead of at the call.
  co_return Reply{};
}

// "METHOD route STATUS" -> count, from a snapshot.
std::map<std::string, std::uint64_t> counts(const HttpMetrics& m) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& r : m.snapshot())
    for (const auto& c : r.requests)
      out[std::string(c.method) + " " + std::string(r.route) + " " + std::to_string(c.status)] += c.count;
  return out;
}

TEST(HttpMetrics, ChainCountsByRoutePatternMethodAndStatus) {
  Router router;
  router.add({"GET", "/matching/config", status(200), Access::Public});
  router.add({"POST", "/matching/config", status(201), Access::Admin});
  router.add({"GET", "/boom", boom, Access::Public});
  router.add({"*", "/socket.io/*", status(200), Access::Public});
  App app;
  RequestChain chain(app, std::move(router));
  HttpMetrics metrics(chain.router().slotPaths());
  chain.countIn(&metrics);
  auto run = [&](std::string method, std::string path) {
    Request req;
    req.method = std::move(method);
    req.path = req.target = std::move(path);
    // Each request gets its own loop: run() returns once the coroutine is done, so get() finds the
    // result ready.
    asio::io_context io;
    auto fut = asio::co_spawn(io, chain.handle(req), asio::use_future);
    io.run();
    return fut.get().status;
  };
  for (auto [method, path] : {std::pair{"GET", "/matching/config"}, {"GET", "/matching/config"},
                              {"POST", "/matching/config"}, {"PUT", "/matching/config"}, {"GET", "/boom"},
                              {"POST", "/socket.io/a/b"}, {"GET", "/socket.io/"}, {"OPTIONS", "/socket.io/x"},
                              {"GET", "/nope"}, {"BREW", "/nope/2"}, {"OPTIONS", "/nope/3"}})
    run(method, path);
  // Unknown paths and methods are folded into "unmatched" and "other", so odd requests add no
  // label values of their own. PUT on a known path keeps its pattern with 405, and the thrown
  // exception counts as 500.
  const std::map<std::string, std::uint64_t> expected = {
      {"GET /matching/config 200", 2}, {"POST /matching/config 201", 1}, {"PUT /matching/config 405", 1},
      {"GET /boom 500", 1},            {"POST /socket.io/* 200", 1},     {"GET /socket.io/* 200", 1},
      {"OPTIONS /socket.io/* 200", 1}, {"GET unmatched 404", 1},         {"other unmatched 404", 1},
      {"OPTIONS unmatched 200", 1}};
  EXPECT_EQ(counts(metrics), expected);
  EXPECT_EQ(metrics.inFlight(), 0);

  // Every request is timed under its route, and the histogram holds them all.
  std::uint64_t observed = 0;
  for (const auto& r : metrics.snapshot()) {
    // Buckets are not cumulative: a request sits in one of them, so their sum equals the number
    // timed.
    std::uint64_t inBuckets = 0;
    for (auto n : r.buckets) inBuckets += n;
    EXPECT_EQ(inBuckets, r.observed) << r.route;
    observed += r.observed;
  }
  EXPECT_EQ(observed, 11u);
}

TEST(HttpMetrics, BucketsTakeTheirUpperBoundAndUpgradesAreCountedOnly) {
  HttpMetrics m({"/a"});
  // One nanosecond past 1 ms already falls in the next bucket. The sum is 0 + 0.001 + 0.001000001
  // + 10 + 11, about 21.002 s.
  for (std::chrono::nanoseconds took : {0ns, 1000000ns, 1000001ns, 10000000000ns, 11000000000ns}) {
    m.started();
    m.finished(0, "GET", 200, took);
  }
  m.counted(0, "GET", 101);
  auto routes = m.snapshot();
  ASSERT_EQ(routes.size(), 1u);
  const auto& b = routes[0].buckets;
  EXPECT_EQ(b[0], 2u);  // 0 and exactly 1 ms are "le 0.001"
  EXPECT_EQ(b[1], 1u);
  EXPECT_EQ(b[HttpMetrics::kBuckets - 2], 1u);  // 10 s is "le 10"
  EXPECT_EQ(b[HttpMetrics::kBuckets - 1], 1u);  // past it: +Inf only
  EXPECT_EQ(routes[0].observed, 5u);
  EXPECT_NEAR(routes[0].seconds, 21.002, 1e-6);
  EXPECT_EQ(counts(m), (std::map<std::string, std::uint64_t>{{"GET /a 200", 5}, {"GET /a 101", 1}}));
  // A slot past the table counts as unmatched.
  m.counted(99, "GET", 404);
  EXPECT_EQ(counts(m)["GET unmatched 404"], 1u);
}

TEST(HttpMetrics, ThreadsCountingAtOnceLoseNothing) {
  HttpMetrics m({"/a", "/b"});
  constexpr int kThreads = 6, kEach = 20000;  // more threads than shards
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kEach; ++i) {
        m.started();
        // Over six steps of i both routes meet both methods, and the status differs per thread, so
        // 2 * 2 * 6 = 24 keys result, none shared between threads.
        m.finished(i % 2, i % 3 ? "GET" : "POST", 200 + t, 1us);
      }
    });
  for (auto& t : threads) t.join();
  std::uint64_t total = 0;
  for (const auto& [key, n] : counts(m)) total += n;
  EXPECT_EQ(total, std::uint64_t(kThreads) * kEach);
  EXPECT_EQ(counts(m).size(), 2u * 2u * kThreads);
  EXPECT_EQ(m.inFlight(), 0);
}

TEST(MetricsText, EscapesLabelValuesAndWritesFamilies) {
  MetricsText out;
  // Help text escapes backslash and newline; label values also escape the quote, which would
  // otherwise end them.
  out.family("x_total", "counter", "Line one\nback\\slash.");
  out.sample("x_total", {{"route", "/a\"b\\c\nd"}, {"le", "+Inf"}}, 3);
  out.sample("x_total", 0.25);
  EXPECT_EQ(out.text(),
            "# HELP x_total Line one\\nback\\\\slash.\n"
            "# TYPE x_total counter\n"
            "x_total{route=\"/a\\\"b\\\\c\\nd\",le=\"+Inf\"} 3\n"
            "x_total 0.25\n");
  EXPECT_EQ(metricNumber(1e21), "1e+21");
  EXPECT_EQ(metricNumber(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
