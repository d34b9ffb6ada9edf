// Statement throughput through the pool: N coroutines each running SELECTs
// on the pool's own loop, run by one thread as in the service (a loop run by
// two threads races a connection's handlers and crashed now and then), next
// to the same statements on one blocking libpq connection as a yardstick.
//   db_pool URL [CONCURRENCY] [STATEMENTS]  -> statements/s for both, and the ratio
// Built by CMake: target bench_db_pool, in <build>/bench/db_pool (bench/CMakeLists.txt).
#include <utility>

#include <libpq-fe.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/db.hpp"
#include "db/rows.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSql = "SELECT g AS n, 'row ' || g AS name, g * 0.5 AS half FROM generate_series(1, $1::int) g";

asio::awaitable<void> worker(asio::io_context& io, velmio::db::Pool& pool, int count,
                             std::atomic<int>& failures, std::atomic<int>& left) {
  for (int i = 0; i < count; ++i) {
    std::vector<velmio::db::Arg> args;
    args.emplace_back(10);
    velmio::db::Result r = co_await pool.query(kSql, std::move(args));
    if (!r.ok() || velmio::rowsToMaps(r).rows.size() != 10) ++failures;
  }
  if (--left == 0) io.stop();  // the pool's upkeep timer would keep run() going
}

double blockingRate(const std::string& url, int statements) {
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) return 0;
  const char* values[] = {"10"};
  const auto start = Clock::now();
  for (int i = 0; i < statements; ++i) PQclear(PQexecParams(c, kSql, 1, nullptr, values, nullptr, nullptr, 0));
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  PQfinish(c);
  return statements / secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: db_pool URL [CONCURRENCY] [STATEMENTS]\n");
    return 2;
  }
  const std::string url = argv[1];
  const int concurrency = argc > 2 ? std::atoi(argv[2]) : 64;
  const int statements = argc > 3 ? std::atoi(argv[3]) : 20000;

  asio::io_context io(1);
  std::string error;
  auto pool = velmio::db::Pool::create(io.get_executor(), url, {}, error);
  if (!pool) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  pool->start();
  std::atomic<int> failures{0}, left{concurrency};
  const auto start = Clock::now();
  for (int w = 0; w < concurrency; ++w)
    asio::co_spawn(io, worker(io, *pool, statements / concurrency, failures, left), asio::detached);
  io.run();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const int done = statements / concurrency * concurrency;
  const double poolRate = done / secs;
  const double oneRate = blockingRate(url, statements / 4);
  std::printf("pool: %d statements, %d coroutines, %.0f statements/s, %d failures, %d connections\n",
              done, concurrency, poolRate, failures.load(), pool->openConnections());
  std::printf("one blocking connection: %.0f statements/s\n", oneRate);
  std::printf("ratio pool/blocking: %.2f\n", oneRate > 0 ? poolRate / oneRate : 0.0);
  return failures.load() == 0 ? 0 : 1;
}
