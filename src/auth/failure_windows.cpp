/*
 * Keeps one Entry per key, holding its window start, failure count and lock end, under one mutex
 * and with the time given by the caller. add() counts and locks, while lockedFor() and failures()
 * just read. An entry that has gone stale stays in the map but counts as zero until add() restarts
 * it or makeRoom() drops it.
 */
#include "auth/failure_windows.hpp"

#include <algorithm>

namespace velmio {

using std::chrono::milliseconds;

// Both must be over: a key still locked keeps its count even when its window has run out.
bool FailureWindows::stale(const Entry& e, Clock::time_point now) const {
  return now - e.windowStart >= rule_.window && now >= e.lockedUntil;
}

milliseconds FailureWindows::lockedFor(std::string_view key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end() || now >= it->second.lockedUntil) return milliseconds(0);
  // Rounded up, so a lock with under a millisecond left is not reported as zero, which means
  // unlocked.
  return std::chrono::ceil<milliseconds>(it->second.lockedUntil - now);
}

std::int64_t FailureWindows::failures(std::string_view key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end() || stale(it->second, now)) return 0;
  return it->second.failures;
}

milliseconds FailureWindows::add(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxKeys) makeRoom(now);
    it = entries_.emplace(std::string(key), Entry{now, 0, now}).first;
  }
  Entry& e = it->second;
  if (stale(e, now)) e = Entry{now, 0, now};
  ++e.failures;
  if (e.failures < rule_.limit) return milliseconds(0);
  // The limit-th failure earns the first back-off; each one after it doubles it.
  const std::int64_t doublings = std::min<std::int64_t>(e.failures - rule_.limit, 30);
  // With the default rule the 10th failure locks for 30 s, the 11th for 60 s, the 14th for 480 s,
  // and the 15th for 900 s, cut from 960.
  milliseconds lockFor = rule_.backoff;
  for (std::int64_t i = 0; i < doublings && lockFor < rule_.maxBackoff; ++i) lockFor *= 2;
  lockFor = std::min(lockFor, rule_.maxBackoff);
  e.lockedUntil = std::max(e.lockedUntil, now + lockFor);
  // The window lasts at least as long as the lock, so the count that earned
  // it is still there when it ends: the next failure doubles it.
  if (e.lockedUntil - e.windowStart > rule_.window) e.windowStart = e.lockedUntil - rule_.window;
  return lockFor;
}

void FailureWindows::forget(std::string_view key) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::string(key));
}

void FailureWindows::makeRoom(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) { return stale(kv.second, now); });
  // Dropping stale entries loses no live count, so the second pass, which does, runs only if that
  // freed nothing. Locked keys survive both.
  if (entries_.size() < kMaxKeys) return;
  std::erase_if(entries_, [&](const auto& kv) { return now >= kv.second.lockedUntil; });
}

}  // namespace velmio
