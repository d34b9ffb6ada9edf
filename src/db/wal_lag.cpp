#include "db/wal_lag.hpp"

#include <algorithm>

namespace velmio::db {

void WalLag::primaryAt(std::uint64_t lsn, Clock::time_point now) {
  if (seen_.empty() || lsn > seen_.back().first) seen_.emplace_back(lsn, now);
  // One sample older than the window stays: it says since when the primary
  // has been at least that far.
  while (seen_.size() >= 2 && now - seen_[1].second > keep_) seen_.pop_front();
}

WalLag::Clock::duration WalLag::behind(std::uint64_t replayed, Clock::time_point now) const {
  if (seen_.empty()) return Clock::duration::max();
  auto past = std::find_if(seen_.begin(), seen_.end(), [replayed](const auto& s) { return s.first > replayed; });
  if (past == seen_.end()) return Clock::duration::zero();
  return std::max(Clock::duration::zero(), now - past->second);
}

}  // namespace velmio::db
