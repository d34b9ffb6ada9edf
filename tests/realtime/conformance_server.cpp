// Serves the realtime engine alone, for protocol tests and the benchmark.
//
//   conformance_server --port N [--mode engine|socket|bench] [--path /socket.io/]
//                      [--ping-interval ms] [--ping-timeout ms] [--connect-timeout ms] [--threads n]
//
// engine: every Engine.IO message a session sends comes back to it unchanged.
// socket: namespaces "/" and "/custom"; on connection the server emits "auth"
//         with the CONNECT payload ({} when none), answers "message" with
//         "message-back" and the same arguments, and acknowledges
//         "message-with-ack" with the same arguments. For the hostile-client
//         tests: "slow" waits the number of milliseconds of its first
//         argument (its own turn: events of a socket run in order), then
//         emits "slow-back" with its arguments and acknowledges; "throw"
//         throws from its handler and "throw-later" from its ordered job.
//         The caps of realtime/socketio/limits_env.hpp are read from the environment.
// bench:  namespace "/chat"; each connection joins "user:" + its userId query
//         parameter; the event "fanout" with a count n emits "notification"
//         to the rooms user:0 .. user:n-1.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "http/http_server.hpp"
#include "realtime/engine/eio_upgrade.hpp"
#include "realtime/socketio/limits_env.hpp"
#include "realtime/socketio/sio_server.hpp"

using namespace velmio;
using namespace velmio::rt;

namespace {

void setupEngineMode(EngineServer& engine) {
  engine.onSession([](const std::shared_ptr<Session>& s) {
    Session* raw = s.get();  // the listener lives inside the session
    s->setListener({[raw](const EioPacket& p) { raw->sendNow(p); }, {}});
  });
}

void setupSocketMode(SioServer& sio) {
  for (const char* name : {"/", "/custom"}) {
    sio.of(name).onConnection([](const SocketPtr& socket) {
      socket->emit("auth", SioValue::array({socket->auth()}));
      socket->on("message", [](const SocketPtr& s, SioValue args, AckFn) { s->emit("message-back", std::move(args)); });
      socket->on("message-with-ack", [](const SocketPtr&, SioValue args, AckFn ack) {
        if (ack) ack(std::move(args));
      });
      socket->on("slow", [](const SocketPtr& s, SioValue args, AckFn ack) {
        long ms = args.size() > 0 && args[0].is_number_integer() ? args[0].get<long>() : 0;
        std::size_t bytes = args.dump().size();
        s->runInOrder(bytes, [s, ms, args = std::move(args), ack = std::move(ack)]() -> asio::awaitable<void> {
          asio::steady_timer t(s->strand(), std::chrono::milliseconds(ms));
          co_await t.async_wait(asio::use_awaitable);
          s->emit("slow-back", args);
          if (ack) ack(args);
        });
      });
      socket->on("throw", [](const SocketPtr&, SioValue, AckFn) -> void { throw std::runtime_error("thrown by a handler"); });
      socket->on("throw-later", [](const SocketPtr& s, SioValue, AckFn) {
        s->runInOrder(0, []() -> asio::awaitable<void> {
          throw std::runtime_error("thrown by a job");
          co_return;
        });
      });
    });
  }
}

void setupBenchMode(SioServer& sio) {
  auto& chat = sio.of("/chat");
  chat.onConnection([&chat](const SocketPtr& socket) {
    if (auto user = firstQueryValue(socket->handshake().query, "userId")) socket->join("user:" + *user);
    socket->on("fanout", [&chat](const SocketPtr&, SioValue args, AckFn) {
      long n = args.size() > 0 && args[0].is_number_integer() ? args[0].get<long>() : 0;
      for (long i = 0; i < n; ++i) {
        SioValue payload = {{"title", "Nova reserva"}, {"message", "Voce recebeu uma nova solicitacao"}, {"seq", i}};
        chat.emitToRoom("user:" + std::to_string(i), "notification", SioValue::array({std::move(payload)}));
      }
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--mode", "engine"}, {"--path", "/socket.io/"}, {"--threads", "2"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--port")) {
    std::cerr << "usage: conformance_server --port N [--mode engine|socket|bench] [--path P] [--ping-interval ms]"
                 " [--ping-timeout ms] [--connect-timeout ms] [--threads n]\n";
    return 2;
  }
  auto ms = [&](const char* key, long fallback) {
    return Millis(args.count(key) ? std::atol(args[key].c_str()) : fallback);
  };

  asio::io_context io;
  EngineOptions eo;
  eo.path = args["--path"];
  eo.pingInterval = ms("--ping-interval", 25000);
  eo.pingTimeout = ms("--ping-timeout", 20000);
  SioOptions so;
  so.connectTimeout = ms("--connect-timeout", 45000);
  applyLimitsFromEnvironment(eo, so);
  EngineServer engine(io, eo);
  SioServer sio(engine, so);
  std::string mode = args["--mode"];
  if (mode == "engine") {
    setupEngineMode(engine);
  } else if (mode == "socket") {
    setupSocketMode(sio);
  } else if (mode == "bench") {
    setupBenchMode(sio);
  } else {
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  }

  ServerOptions server;
  server.address = "127.0.0.1";
  server.port = static_cast<unsigned short>(std::atoi(args["--port"].c_str()));
  server.upgradePrefix = eo.path;
  // The load benchmark's thousands of clients all come from loopback: the
  // caps on connections in all and per address would turn most away.
  if (mode == "bench") server.connections.total = server.connections.perAddress = std::size_t(1) << 20;
  server.handle = [&engine, path = eo.path](Request& req) -> asio::awaitable<Reply> {
    if (!req.path.starts_with(path)) {
      Reply r;
      r.status = 404;
      co_return r;
    }
    co_return co_await engine.handleHttp(req);
  };
  server.upgrade = [&engine](beast::tcp_stream s, BeastRequest r, const Request& info) -> asio::awaitable<int> {
    auto op = handleUpgrade(engine, std::move(s), std::move(r), info);
    co_return co_await std::move(op);
  };
  asio::co_spawn(io, serveHttp(std::move(server)), [](std::exception_ptr e, std::string error) {
    if (e) error = "listen failed";
    std::cerr << "conformance_server: " << error << "\n";
    std::exit(1);
  });
  std::cout << "listening on 127.0.0.1:" << args["--port"] << " mode " << mode << std::endl;

  int threads = std::max(1, std::atoi(args["--threads"].c_str()));
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
}
