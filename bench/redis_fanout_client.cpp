// Load client of the Redis fan-out benchmark: opens N Socket.IO WebSocket
// clients on /chat spread over one or more servers (client i, with
// userId=i, sits in its own user room on server i % k), then asks for one
// "notification" to every user room and times the deliveries: events per
// second and p50/p99 latency per round. One server emits to every room;
// with --cross 1, each server emits to the rooms whose clients sit on the next
// server, so that every event crosses processes.
//
//   redis_fanout_client --ports P1[,P2...] [--cross 1] [--clients 5000] [--rounds 5] [--label name]
//
// Loopback only; every wait is bounded, and the run ends by itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Holds the state that one driver coroutine and the client coroutines share while timing fan-out
// rounds. The driver opens the clients, starts each round by resetting the counters and writing
// the triggers, then sleeps on a timer. Each client stamps its own slot when its notification
// arrives, and the last one expected cancels that timer. One thread runs the loop, so the plain
// fields need no locks, but they can change wherever the driver suspends.
struct Run {
  std::vector<unsigned short> ports;  // client i connects to ports[i % ports.size()]
  bool cross = false;
  int clients = 5000;
  int connected = 0;
  int failed = 0;
  Clock::time_point roundStart;
  std::vector<Clock::time_point> received;  // per client, this round
  int receivedCount = 0;
  int round = -1;
};

using Ws = websocket::stream<beast::tcp_stream>;

// Returns a socket already joined to /chat, or throws when connecting, the handshake, a read or a
// write fails.
asio::awaitable<std::shared_ptr<Ws>> open(unsigned short port, const std::string& userId) {
  auto ex = co_await asio::this_coro::executor;
  auto ws = std::make_shared<Ws>(ex);
  co_await beast::get_lowest_layer(*ws).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                      asio::use_awaitable);
  beast::get_lowest_layer(*ws).expires_never();
  // Strings are bound outside co_await expressions (g++ 12 may destroy such
  // temporaries twice).
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string target = "/socket.io/?EIO=4&transport=websocket&userId=" + userId;
  const std::string connect = "40/chat,", pong = "3";
  co_await ws->async_handshake(host, target, asio::use_awaitable);
  beast::flat_buffer buf;
  co_await ws->async_read(buf, asio::use_awaitable);  // Engine.IO open packet
  co_await ws->async_write(asio::buffer(connect), asio::use_awaitable);
  while (true) {
    // async_read appends to the buffer, so the previous message has to be dropped first or the
    // comparisons below would see both.
    buf.consume(buf.size());
    co_await ws->async_read(buf, asio::use_awaitable);
    std::string msg = beast::buffers_to_string(buf.data());
    // Only the prefix is compared, because the server's acknowledgement goes on with the session's
    // data. A ping ("2") may come first and is answered meanwhile.
    if (msg.rfind("40/chat,", 0) == 0) break;
    if (msg == "2") co_await ws->async_write(asio::buffer(pong), asio::use_awaitable);
  }
  co_return ws;
}

// Reads for as long as the connection lasts. The gate belongs to the driver's frame, so the driver
// must not return while clients run.
asio::awaitable<void> client(Run& run, int index, asio::steady_timer& gate) {
  std::shared_ptr<Ws> ws;
  const std::string user = std::to_string(index), pong = "3";
  try {
    ws = co_await open(run.ports[index % run.ports.size()], user);
  } catch (const std::exception&) {
    // A failure is counted too, since the driver waits for connected plus failed to reach its
    // target.
    ++run.failed;
    co_return;
  }
  ++run.connected;
  beast::flat_buffer buf;
  int lastRound = -1;
  while (true) {
    buf.consume(buf.size());
    boost::system::error_code ec;
    co_await ws->async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto data = buf.data();
    // The view points into buf and holds until the next consume; a flat_buffer keeps its bytes in
    // one piece, which makes a single view enough.
    std::string_view msg(static_cast<const char*>(data.data()), data.size());
    if (msg == "2") {
      co_await ws->async_write(asio::buffer(pong), asio::redirect_error(asio::use_awaitable, ec));
    } else if (msg.rfind("42/chat,[\"notification\"", 0) == 0 && run.round != lastRound) {
      // Counts one notification per client and round, however many arrive. Both round numbers
      // start at -1, so anything received before the first round is ignored.
      lastRound = run.round;
      run.received[index] = Clock::now();
      // The target is the number of clients asked for, not those connected: if one failed, the
      // count stays short and the round lasts until the driver's timer expires.
      if (++run.receivedCount == run.clients) gate.cancel();
    }
  }
}

// Picks the nearest rank from a sorted copy: for five values and p 0.5, 0.5 * 4 + 0.5 = 2.5 is cut
// to index 2, the middle one. With four values it takes the upper of the middle two.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

asio::awaitable<void> driver(Run& run, int rounds, std::string label) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer gate(ex);
  // Sized before any client starts, as clients write to their slot by index.
  run.received.assign(run.clients, Clock::time_point{});
  auto startConnect = Clock::now();
  // Open the clients in batches, so the accept backlog never overflows.
  for (int i = 0; i < run.clients; ++i) {
    asio::co_spawn(ex, client(run, i, gate), asio::detached);
    if (i % 100 == 99) {
      auto until = Clock::now() + std::chrono::seconds(20);
      // Goes on once all but 50 of the clients started so far have settled: at i = 99 it waits for
      // 50 of them, at i = 199 for 150. After 20 seconds it goes on regardless.
      while (run.connected + run.failed <= i - 50 && Clock::now() < until) {
        gate.expires_after(std::chrono::milliseconds(5));
        boost::system::error_code ec;
        co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }
  auto until = Clock::now() + std::chrono::seconds(60);
  while (run.connected + run.failed < run.clients && Clock::now() < until) {
    gate.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  double connectSeconds = std::chrono::duration<double>(Clock::now() - startConnect).count();
  {
    gate.expires_after(std::chrono::seconds(3));  // let the server settle
    boost::system::error_code ec;
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Control connection j asks server j for the rooms i with i % k == first.
  const std::size_t k = run.ports.size();
  std::vector<std::shared_ptr<Ws>> controls;
  std::vector<std::string> triggers;
  for (std::size_t j = 0; j < (run.cross ? k : 1); ++j) {
    // The control user's room is not a numbered one, so no trigger addresses it and its connection
    // adds nothing to the deliveries.
    const std::string controlUser = "control" + std::to_string(j);
    controls.push_back(co_await open(run.ports[j], controlUser));
    // With three servers crossed, server 0 gets first 1 and step 3, so it emits to rooms 1, 4, 7
    // and so on, whose clients sit on server 1; server 2 wraps round to first 0.
    std::size_t first = run.cross ? (j + 1) % k : 0, step = run.cross ? k : 1;
    triggers.push_back("42/chat,[\"fanout\"," + std::to_string(run.clients) + "," + std::to_string(first) + "," +
                       std::to_string(step) + "]");
  }

  std::vector<double> rates, p99s, p50s;
  for (int r = 0; r < rounds; ++r) {
    // All of this must precede the triggers: writing them suspends the driver, and clients may
    // already record deliveries then.
    run.receivedCount = 0;
    run.round = r;
    std::fill(run.received.begin(), run.received.end(), Clock::time_point{});
    run.roundStart = Clock::now();
    for (std::size_t j = 0; j < controls.size(); ++j)
      co_await controls[j]->async_write(asio::buffer(triggers[j]), asio::use_awaitable);
    gate.expires_after(std::chrono::seconds(30));
    boost::system::error_code ec;
    // A cancelled wait reports an error code, and redirect_error keeps that normal end of a round
    // from being thrown.
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::vector<double> lat;
    for (auto t : run.received)
      if (t != Clock::time_point{}) lat.push_back(std::chrono::duration<double, std::milli>(t - run.roundStart).count());
    // The rate runs up to the slowest delivery, not to the end of the wait, so a timeout does not
    // lower it: 5000 deliveries, the last after 250 ms, give 20000 events/s.
    double total = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
    double rate = total > 0 ? double(lat.size()) / (total / 1000.0) : 0;
    rates.push_back(rate);
    p99s.push_back(percentile(lat, 0.99));
    p50s.push_back(percentile(lat, 0.50));
    std::printf("%s round %d: delivered %zu/%d in %.1f ms (%.0f events/s), p50 %.1f ms, p99 %.1f ms\n",
                label.c_str(), r + 1, lat.size(), run.clients, total, rate, p50s.back(), p99s.back());
    // Stragglers arriving in this pause still belong to the old round, and the reset at the top of
    // the loop clears them.
    gate.expires_after(std::chrono::milliseconds(500));
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Each median is taken on its own, so the three figures may come from different rounds.
  std::printf("RESULT %s clients=%d failed=%d connect_s=%.1f rate_median=%.0f p50_median_ms=%.1f "
              "p99_median_ms=%.1f\n",
              label.c_str(), run.connected, run.failed, connectSeconds, percentile(rates, 0.5),
              percentile(p50s, 0.5), percentile(p99s, 0.5));
  std::fflush(stdout);
  // Clients are still waiting in their reads and would keep the loop running, so the process ends
  // here.
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--clients", "5000"}, {"--rounds", "5"}, {"--label", "server"}};
  // Arguments are taken in pairs, and a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--ports")) {
    std::cerr << "usage: redis_fanout_client --ports P1[,P2...] [--cross 1] [--clients N] [--rounds R]"
                 " [--label name]\n";
    return 2;
  }
  Run run;
  // Cuts one port off the front each time: "3001,3002" gives 3001, then 3002. A trailing comma
  // leaves nothing and adds no port.
  for (std::string_view rest = args["--ports"]; !rest.empty();) {
    auto comma = rest.find(',');
    run.ports.push_back(static_cast<unsigned short>(std::atoi(std::string(rest.substr(0, comma)).c_str())));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  run.cross = args["--cross"] == "1";
  run.clients = std::atoi(args["--clients"].c_str());
  asio::io_context io(1);
  // Clients catch their own connection errors, so what arrives here comes from the driver, such as
  // a control connection that could not be opened.
  asio::co_spawn(io, driver(run, std::atoi(args["--rounds"].c_str()), args["--label"]), [](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::cerr << "fan-out client failed: " << ex.what() << "\n";
      }
      std::exit(1);
    }
  });
  // Hard bound on the whole run.
  asio::steady_timer limit(io, std::chrono::minutes(4));
  // This can fire before the driver's own bounds do: ten rounds of 30 seconds already exceed four
  // minutes.
  limit.async_wait([](boost::system::error_code ec) {
    if (!ec) {
      std::cerr << "fan-out client: time limit reached\n";
      std::exit(1);
    }
  });
  io.run();
}
