#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <vector>

#include "http/connection_cap.hpp"
#include "http/http_deadline.hpp"

using velmio::ConnectionCap;
using velmio::ConnectionCapSettings;

namespace {

struct Fixture {
  explicit Fixture(std::size_t total, std::size_t perAddress) : cap(ConnectionCapSettings{total, perAddress}) {}
  boost::asio::io_context io;
  ConnectionCap cap;
  boost::asio::ip::tcp::socket socket{io};

  ConnectionCap::Admission admit(const std::string& address) { return cap.admit(address, io.get_executor()); }
  // Whether a connection admitted earlier is still left alone (the
  // evictions posted to its executor have run by then).
  bool kept(ConnectionCap::Place& p) {
    io.poll();
    io.restart();
    return p.attach(std::make_shared<velmio::SocketDeadline>(socket));
  }
};

TEST(ConnectionCap, AnAddressPastItsShareLosesItsOldestSilentConnection) {
  Fixture f(100, 3);
  std::vector<ConnectionCap::Place> a;
  for (int i = 0; i < 3; ++i) a.push_back(std::move(f.admit("10.0.0.1").place));
  a[0].headArrived();  // a request under way is never closed
  auto fourth = f.admit("10.0.0.1");
  EXPECT_EQ(fourth.verdict, ConnectionCap::Verdict::Admitted);
  EXPECT_TRUE(f.kept(a[0]));
  EXPECT_FALSE(f.kept(a[1]));  // the oldest still waiting for its head
  EXPECT_TRUE(f.kept(a[2]));
  // Another address is not touched, and is let in.
  EXPECT_EQ(f.admit("10.0.0.2").verdict, ConnectionCap::Verdict::Admitted);
}

TEST(ConnectionCap, AnAddressWhoseConnectionsAreAllBusyIsRefused) {
  Fixture f(100, 2);
  std::vector<ConnectionCap::Place> a;
  for (int i = 0; i < 2; ++i) {
    a.push_back(std::move(f.admit("10.0.0.1").place));
    a.back().headArrived();
  }
  EXPECT_EQ(f.admit("10.0.0.1").verdict, ConnectionCap::Verdict::Refused);
  a.pop_back();  // a place given back is free again
  EXPECT_EQ(f.admit("10.0.0.1").verdict, ConnectionCap::Verdict::Admitted);
}

TEST(ConnectionCap, AFullServerClosesSilentThenIdleConnectionsAndNeverBusyOnes) {
  Fixture f(3, 10);
  std::vector<ConnectionCap::Place> p;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) p.push_back(std::move(f.admit(address).place));
  p[0].headArrived();
  p[0].state(ConnectionCap::State::BetweenRequests);  // kept alive, idle
  p[1].headArrived();                                    // busy
  auto first = f.admit("10.0.0.4");
  EXPECT_EQ(first.verdict, ConnectionCap::Verdict::Admitted);
  EXPECT_FALSE(f.kept(p[2]));  // silent: first to go
  EXPECT_TRUE(f.kept(p[0]));
  p.erase(p.begin() + 2);  // its connection ends
  first.place.headArrived();
  auto second = f.admit("10.0.0.5");
  EXPECT_EQ(second.verdict, ConnectionCap::Verdict::Admitted);
  EXPECT_FALSE(f.kept(p[0]));  // then the idle one
  EXPECT_TRUE(f.kept(p[1]));
}

TEST(ConnectionCap, WithNothingToCloseANewcomerWaits) {
  Fixture f(2, 10);
  std::vector<ConnectionCap::Place> p;
  for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
    p.push_back(std::move(f.admit(address).place));
    p.back().headArrived();
  }
  EXPECT_EQ(f.admit("10.0.0.3").verdict, ConnectionCap::Verdict::Wait);
  bool woken = false;
  boost::asio::co_spawn(
      f.io,
      [&]() -> boost::asio::awaitable<void> {
        woken = co_await f.cap.awaitRoom(ConnectionCap::Clock::now() + std::chrono::seconds(30));
      },
      boost::asio::detached);
  f.io.poll();
  EXPECT_FALSE(woken);
  p.pop_back();
  f.io.run_for(std::chrono::seconds(1));
  EXPECT_TRUE(woken);
  auto admitted = f.admit("10.0.0.3");
  EXPECT_EQ(admitted.verdict, ConnectionCap::Verdict::Admitted);
  EXPECT_EQ(f.cap.open(), 2u);
}

TEST(ConnectionCap, OneAddressCannotFillTheWaitingList) {
  ConnectionCap cap(ConnectionCapSettings{1, 10, std::chrono::milliseconds(1000), 3});
  boost::asio::io_context io;
  std::vector<int> outcome(5, -1);  // -1 still waiting, else whether it may try again
  auto wait = [&](std::size_t i, std::string address) {
    boost::asio::co_spawn(
        io,
        [&, i, address]() -> boost::asio::awaitable<void> {
          outcome[i] = co_await cap.awaitRoom(ConnectionCap::Clock::now() + std::chrono::seconds(30), address);
        },
        boost::asio::detached);
    io.poll();
    io.restart();
  };
  for (std::size_t i = 0; i < 3; ++i) wait(i, "10.0.0.9");
  wait(3, "10.0.0.9");  // the list is full, and all of it is this address's
  EXPECT_EQ(outcome[3], 0);
  wait(4, "10.0.0.7");  // takes the place of the flooder's newest waiter
  EXPECT_EQ(outcome[4], -1);
  EXPECT_EQ(outcome[2], 0);
  EXPECT_EQ(outcome[0], -1);
  EXPECT_EQ(outcome[1], -1);
}

TEST(ConnectionCap, ForwardedRequestsCountForTheirClient) {
  Fixture f(100, 2);
  EXPECT_TRUE(f.cap.enterForwarded("203.0.113.9"));
  EXPECT_TRUE(f.cap.enterForwarded("203.0.113.9"));
  EXPECT_FALSE(f.cap.enterForwarded("203.0.113.9"));
  EXPECT_TRUE(f.cap.enterForwarded("198.51.100.1"));
  f.cap.leaveForwarded("203.0.113.9");
  EXPECT_TRUE(f.cap.enterForwarded("203.0.113.9"));
  // A proxy's own connections count in the total only.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.admit("").verdict, ConnectionCap::Verdict::Admitted);
}

}  // namespace
