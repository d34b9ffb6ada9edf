// The velmio process: configuration, database pool, route table, realtime
// endpoint, then HTTP on all interfaces until the server fails or a stop
// signal has been handled (ops/stop_sequence.hpp).
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <memory>
#include <optional>
#include <cstdlib>
#include <thread>
#include <vector>

#include "auth/rights_refresh.hpp"
#include "ops/admin_listener.hpp"
#include "routing/app.hpp"
#include "routing/http_metrics.hpp"
#include "base/config.hpp"
#include "http/heap_return.hpp"
#include "http/http_server.hpp"
#include "base/log.hpp"
#include "routing/middleware.hpp"
#include "base/pg_url_list.hpp"
#include "routing/replica_routes.hpp"
#include "routing/router.hpp"
#include "http/spawn_guard.hpp"
#include "ops/stop_sequence.hpp"
#include "base/workers.hpp"
#include "realtime/redis/redis_bridge.hpp"
#include "chat/realtime_server.hpp"

using namespace velmio;

namespace {

constexpr int kIoThreads = 2;
constexpr int kWorkerThreads = 2;
// HMAC-SHA256 keys shorter than its output give away strength.
constexpr std::size_t kShortestGoodSecret = 32;

[[noreturn]] void fatal(const std::string& line) {
  logLine(line);
  std::exit(1);
}

// A port number, or nullopt when the text is not one.
std::optional<unsigned short> portNumber(const std::string& p) {
  unsigned short port = 0;
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (ec != std::errc() || ptr != p.data() + p.size()) return std::nullopt;
  return port;
}

// Ends the process when a listener cannot listen or stops accepting.
auto fatalOnEnd(std::string what) {
  return [what](std::exception_ptr e, std::string err) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        err = ex.what();
      }
    }
    fatal("Error starting " + what + ": " + err);
  };
}

}  // namespace

int main() {
  logLine("Starting the Velmio API service");

  Config config = loadConfig();
  if (config.databaseUrlFallback)
    logLine("DATABASE_URL is not set; using the development database URL built into this binary");
  if (config.jwtSecretFallback)
    logLine("JWT_SECRET is not set; using the development signing key built into this binary");
  else if (config.jwtSecret.size() < kShortestGoodSecret)
    logLine("JWT_SECRET is shorter than 32 bytes: tokens signed with it are easier to forge; use a long random key");
  if (config.shareBaseUrl.empty())
    logLine("SHARE_BASE_URL is not set; shared rides go out as text without a link");
  config.databaseUrl = sanitizePgURL(config.databaseUrl);

  // One io_context per I/O thread, each run by that thread alone: no locking
  // between threads inside Asio, and a connection's handlers never race.
  // The first also runs the acceptor, the pool's connects and the realtime server.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int i = 0; i < kIoThreads; ++i) ios.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& io = *ios.front();

  startHeapReturn(io.get_executor());

  std::string error;
  auto pool = db::Pool::create(io.get_executor(), config.databaseUrl, db::poolSettingsFromEnvironment(), error);
  if (!pool) fatal("Unable to parse DATABASE_URL: " + error);
  pool->start();
  // DATABASE_REPLICA_URLS: the replicas some routes read from.
  pool = startReplicaReads(io.get_executor(), pool, error);
  if (!pool) fatal("Unable to parse DATABASE_REPLICA_URLS: " + error);

  Workers workers(kWorkerThreads);
  static App app;
  app.pool = pool;
  app.secret = std::make_shared<const std::string>(config.jwtSecret);
  app.config = std::make_shared<const Config>(config);
  app.workers = &workers;

  // Requests with large bodies are handled on a loop of a thread of its own.
  asio::io_context bulkLoop(1);
  auto keepBulk = asio::make_work_guard(bulkLoop);
  app.bulkLoop = bulkLoop.get_executor();

  // Tokens of users suspended, deleted or demoted since issue stop working
  // within a few seconds on every process.
  startRightsRefresh(io.get_executor(), pool, rightsRefreshInterval());

  Router router;
  for (const Route& route : routeTable()) router.add(route);
  auto chain = std::make_shared<RequestChain>(app, std::move(router));
  // Request figures for the metrics page, kept only when it is served.
  std::unique_ptr<HttpMetrics> httpMetrics;
  if (!config.metricsPort.empty()) {
    httpMetrics = std::make_unique<HttpMetrics>(chain->router().slotPaths());
    chain->countIn(httpMetrics.get());
  }
  setupChatSocketIO(app, io);
  // Rooms shared with other processes: the Redis sockets run on the first loop.
  if (!config.redisUrl.empty()) startRedisRooms(io, *realtimeSioServer(), config.redisUrl);

  auto port = portNumber(config.port);
  if (!port) fatal("Error starting server: listen tcp: lookup tcp/" + config.port + ": unknown port");
  std::optional<unsigned short> metricsPort;
  if (httpMetrics) {
    metricsPort = portNumber(config.metricsPort);
    if (!metricsPort)
      fatal("Error starting metrics listener: listen tcp: lookup tcp/" + config.metricsPort + ": unknown port");
  }
  logLine("Velmio API listening on port " + config.port);

  ServerOptions opts;
  opts.port = *port;
  opts.address = config.host;
  opts.budget = std::make_shared<BodyBudget>(opts.limits.bodyBudget);
  // Connections in all stay below the descriptor limit, less what the
  // database pools (the primary's and each replica's) and the rest need.
  const std::size_t dbConnections = std::size_t(db::poolSettingsFromEnvironment().maxConns) *
                                    (1 + replicaUrlsFromEnvironment().size());
  opts.cap = std::make_shared<ConnectionCap>(connectionCapFromEnvironment(reservedDescriptors(dbConnections)));
  opts.trustedProxies = std::make_shared<TrustedProxies>(TrustedProxies::fromEnvironment());
  opts.handle = [chain](Request& req) { return chain->handle(req); };
  opts.upgradePrefix = "/socket.io/";
  opts.upgrade = realtimeUpgradeHandler();
  if (httpMetrics) opts.upgradeEnded = [chain](const Request& req, int status) { chain->countUpgrade(req, status); };
  for (auto& each : ios) opts.connectionExecutors.push_back(each->get_executor());
  opts.stop = std::make_shared<HttpStop>();
  // Accepting runs on a thread of its own. The loops keep the state of every
  // socket they ever watched for reuse, and that state is allocated by the
  // accepting thread: kept apart from the connections' own memory, it does
  // not pin the heap pages those free when thousands of clients leave.
  asio::io_context acceptLoop(1);
  auto keepAccepting = asio::make_work_guard(acceptLoop);

  StopParts stopParts;
  stopParts.http = opts.stop;
  stopParts.realtimeSessions = [] { return realtimeLeft().sessions; };
  stopParts.closeRealtime = [] { return closeRealtimeSessions(); };
  stopParts.realtimeLeft = [] {
    RealtimeLeft left = realtimeLeft();
    std::string text;
    for (auto [n, what] : {std::pair{left.sessions, " realtime sessions"}, {left.webSockets, " WebSocket connections"},
                           {left.eventWork, " realtime sockets with an event being handled"}})
      if (n) text += (text.empty() ? "" : ", ") + std::to_string(n) + what;
    return text;
  };
  stopParts.closePool = [pool] { pool->close(); };
  stopParts.stopRedis = [](std::function<void()> done) { stopRedisRooms(std::move(done)); };
  for (auto& each : ios) stopParts.loops.push_back(each->get_executor());
  stopParts.loops.push_back(bulkLoop.get_executor());
  stopParts.loops.push_back(acceptLoop.get_executor());
  stopOnSignals(io, stopSettingsFromEnvironment(), std::move(stopParts));

  // The operators' listener shares the accepting thread: scrapes and probes
  // never wait behind requests, nor hold up an I/O loop.
  if (metricsPort) {
    auto sources = std::make_shared<AdminSources>();
    sources->metrics = MetricsSources{httpMetrics.get(), pool, opts.budget, opts.cap};
    ReadySettings ready = readySettingsFromEnvironment();
    ready.redisRequired = !config.redisUrl.empty();
    sources->readiness = std::make_shared<Readiness>(pool, ready);
    logLine("Metrics and probes listening on " + config.metricsHost + ":" + config.metricsPort);
    asio::co_spawn(acceptLoop, serveAdmin(config.metricsHost, *metricsPort, acceptLoop.get_executor(), sources),
                   fatalOnEnd("metrics listener"));
  }
  asio::co_spawn(acceptLoop, serveHttp(std::move(opts)), [onEnd = fatalOnEnd("server")](std::exception_ptr e, std::string err) {
    if (!e && err.empty()) return;  // closed by the stop, which ends the process
    onEnd(e, std::move(err));
  });

  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  for (auto& each : ios) keepRunning.push_back(asio::make_work_guard(*each));
  // Each loop gathers the request-log lines of one turn into one write.
  auto runLoop = [](asio::io_context& loop) {
    deferRequestLogWrites([&loop](void (*write)()) { asio::post(loop, write); });
    runSurvivingErrors(loop);
  };
  for (int i = 1; i < kIoThreads; ++i) threads.emplace_back([&ios, i, runLoop] { runLoop(*ios[i]); });
  threads.emplace_back([&acceptLoop] { runSurvivingErrors(acceptLoop); });
  threads.emplace_back([&bulkLoop, runLoop] { runLoop(bulkLoop); });
  runLoop(io);
  for (auto& t : threads) t.join();
  return 1;
}
