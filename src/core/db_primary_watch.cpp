/*
 * Judges each report from the pool against the state left by the one before, and returns a log
 * line only when something changed.
 */
#include "core/db_primary_watch.hpp"

#include <cstdio>

namespace velmio::db {

PrimaryWatch::Change PrimaryWatch::reached(const std::string& address, Clock::time_point now) {
  Change c;
  if (!everReached_) {
    everReached_ = true;
  } else if (lost_) {
    const double seconds = std::chrono::duration<double>(now - lostAt_).count();
    char gap[32];
    std::snprintf(gap, sizeof gap, "%.1f", seconds);
    c.failover = true;
    c.logLine = "database primary reached at " + address + " after " + gap + " s without one" +
                (address == address_ ? " (the same address as before)" : " (was " + address_ + ")");
  } else if (address != address_) {
    c.failover = true;
    c.logLine = "database primary moved from " + address_ + " to " + address;
  }
  lost_ = false;
  // Stored last, since the branches above compare with the old address and print it.
  address_ = address;
  return c;
}

PrimaryWatch::Change PrimaryWatch::lost(std::string_view reason, Clock::time_point now) {
  Change c;
  // A repeated loss must not move lostAt_: lost at 10 s and again at 12 s, then reached at 15 s,
  // gives a gap of "5.0".
  if (!everReached_ || lost_) return c;
  lost_ = true;
  lostAt_ = now;
  c.logLine = "database primary " + address_ + " lost: " + std::string(reason) +
              "; statements are refused until a primary is reached";
  return c;
}

}  // namespace velmio::db
