#include <gtest/gtest.h>

#include "db/wal_lag.hpp"

namespace {

using velmio::db::WalLag;
using namespace std::chrono_literals;

TEST(WalLag, IdlePrimaryCaughtUpReplicaIsNotBehind) {
  WalLag lag(10s);
  const auto t0 = WalLag::Clock::time_point{} + 1000s;
  lag.primaryAt(500, t0);
  // The primary stays at 500 for a minute: a replica at 500 stays at zero.
  for (int s = 1; s <= 60; ++s) lag.primaryAt(500, t0 + std::chrono::seconds(s));
  EXPECT_EQ(lag.behind(500, t0 + 60s), 0s);
  EXPECT_EQ(lag.behind(600, t0 + 60s), 0s);  // read after the primary's sample
  // A replica short of 500 has missed WAL the primary has held for 60 s.
  EXPECT_EQ(lag.behind(499, t0 + 60s), 60s);
}

TEST(WalLag, BehindSinceThePrimaryWasFirstSeenPastTheReplayedPosition) {
  WalLag lag(10s);
  const auto t0 = WalLag::Clock::time_point{} + 1000s;
  lag.primaryAt(100, t0);
  lag.primaryAt(200, t0 + 1s);
  lag.primaryAt(300, t0 + 2s);
  lag.primaryAt(300, t0 + 3s);  // no new position: the first sighting counts
  const auto now = t0 + 4s;
  struct Case {
    std::uint64_t replayed;
    WalLag::Clock::duration want;
  } cases[] = {{300, 0s}, {250, 2s}, {200, 2s}, {150, 3s}, {100, 3s}, {50, 4s}};
  for (const auto& c : cases) EXPECT_EQ(lag.behind(c.replayed, now), c.want) << c.replayed;
}

TEST(WalLag, OldSamplesGoButTheWindowStillCounts) {
  WalLag lag(5s);
  const auto t0 = WalLag::Clock::time_point{} + 1000s;
  for (int s = 0; s <= 30; ++s) lag.primaryAt(100 + s, t0 + std::chrono::seconds(s));
  // Far behind: at least the window, never less.
  EXPECT_GE(lag.behind(0, t0 + 30s), 5s);
  EXPECT_EQ(lag.behind(127, t0 + 30s), 2s);
  lag.forget();
  EXPECT_EQ(lag.behind(1000, t0 + 31s), WalLag::Clock::duration::max());
}

}  // namespace
