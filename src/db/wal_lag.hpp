#pragma once
// How far, in time, a replica's replay is behind the primary, from WAL
// positions alone. The primary's position is sampled now and then; each new
// position is remembered with the moment it was first seen. A replica that
// has replayed up to position R misses the WAL written after the primary
// was at R, so it is behind by the time since the primary was first seen
// past R; a replica at the primary's latest position is not behind at all,
// however long the primary has been idle.
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace velmio::db {

class WalLag {
 public:
  using Clock = std::chrono::steady_clock;

  // keep: how much history to hold; a replica further behind than that is
  // reported as at least that far behind.
  explicit WalLag(Clock::duration keep) : keep_(keep) {}

  // The primary's position at now (an LSN as a byte count).
  void primaryAt(std::uint64_t lsn, Clock::time_point now);
  // Forgets every sample (the primary's position could not be read).
  void forget() { seen_.clear(); }
  bool known() const { return !seen_.empty(); }

  // How far a server that has replayed up to `replayed` is behind at now;
  // Clock::duration::max() when no position of the primary is known.
  Clock::duration behind(std::uint64_t replayed, Clock::time_point now) const;

 private:
  Clock::duration keep_;
  std::deque<std::pair<std::uint64_t, Clock::time_point>> seen_;  // increasing positions
};

}  // namespace velmio::db
