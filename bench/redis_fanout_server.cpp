// Realtime server for the Redis fan-out benchmark: the service's realtime
// engine alone, rooms shared through Redis when --redis is given.
//
//   redis_fanout_server --port N [--redis redis://127.0.0.1:6379] [--threads 2]
//
// Namespace "/chat": each connection joins "user:" + its userId query
// parameter; the event "fanout" with [n, first, step] emits one
// "notification" to each of the rooms user:first, user:first+step, ... below
// user:n (first 0 and step 1 by default), as the service's notifications do.
// Listens on 127.0.0.1 only.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "http/http_server.hpp"
#include "realtime/engine/eio_upgrade.hpp"
#include "realtime/redis/redis_bridge.hpp"
#include "realtime/socketio/sio_server.hpp"

using namespace velmio;
using namespace velmio::rt;

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--threads", "2"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--port")) {
    std::cerr << "usage: redis_fanout_server --port N [--redis URL] [--threads n]\n";
    return 2;
  }
  // One loop per thread, as in the service; the first also runs Redis.
  int threads = std::max(1, std::atoi(args["--threads"].c_str()));
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int i = 0; i < threads; ++i) ios.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& io = *ios.front();

  EngineServer engine(io, EngineOptions{});
  SioServer sio(engine, SioOptions{});
  auto& chat = sio.of("/chat");
  chat.onConnection([&chat](const SocketPtr& socket) {
    if (auto user = firstQueryValue(socket->handshake().query, "userId")) socket->join("user:" + *user);
    socket->on("fanout", [&chat](const SocketPtr&, SioValue a, AckFn) {
      auto number = [&a](std::size_t i, long fallback) {
        return a.size() > i && a[i].is_number_integer() ? a[i].get<long>() : fallback;
      };
      long n = number(0, 0), first = number(1, 0), step = std::max(1L, number(2, 1));
      for (long i = first; i < n; i += step) {
        SioValue payload = {{"title", "Nova reserva"}, {"message", "Voce recebeu uma nova solicitacao"}, {"seq", i}};
        chat.emitToRoom("user:" + std::to_string(i), "notification", SioValue::array({std::move(payload)}));
      }
    });
  });
  if (args.count("--redis") && !startRedisRooms(io, sio, args["--redis"])) return 2;

  ServerOptions so;
  so.address = "127.0.0.1";
  so.port = static_cast<unsigned short>(std::atoi(args["--port"].c_str()));
  so.upgradePrefix = "/socket.io/";
  // Every client of the benchmark comes from loopback: the service's caps on
  // connections in all and per address would turn most of them away.
  so.connections.total = so.connections.perAddress = std::size_t(1) << 20;
  so.handle = [&engine](Request& req) -> asio::awaitable<Reply> { co_return co_await engine.handleHttp(req); };
  so.upgrade = [&engine](beast::tcp_stream s, BeastRequest r, const Request& info) -> asio::awaitable<int> {
    auto op = handleUpgrade(engine, std::move(s), std::move(r), info);
    co_return co_await std::move(op);
  };
  for (auto& each : ios) so.connectionExecutors.push_back(each->get_executor());
  asio::co_spawn(io, serveHttp(std::move(so)), [](std::exception_ptr, std::string error) {
    std::cerr << "redis_fanout_server: " << error << "\n";
    std::exit(1);
  });
  std::vector<std::thread> pool;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
  for (auto& each : ios) keep.push_back(asio::make_work_guard(*each));
  for (int i = 1; i < threads; ++i) pool.emplace_back([&ios, i] { ios[i]->run(); });
  io.run();
  for (auto& t : pool) t.join();
}
