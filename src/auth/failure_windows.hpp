#pragma once
// Counts of failed attempts per key (an account, an address, a pair of both)
// within a window of time, and the lock each count earns: past `limit`
// failures in one window, the key is locked for `backoff`, doubled for each
// further failure, never longer than `maxBackoff`. A window that ends with
// the key unlocked starts the count over. Safe to use from any thread.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmio {

struct WindowRule {
  std::int64_t limit = 10;
  std::chrono::milliseconds window{900'000};
  std::chrono::milliseconds backoff{30'000};
  std::chrono::milliseconds maxBackoff{900'000};
};

class FailureWindows {
 public:
  using Clock = std::chrono::steady_clock;
  // Keys kept at once; past this, keys neither locked nor failing lately are
  // dropped first, then every key not locked.
  static constexpr std::size_t kMaxKeys = 200'000;

  explicit FailureWindows(WindowRule rule) : rule_(rule) {}

  // How much longer key stays locked (zero when it is not).
  std::chrono::milliseconds lockedFor(std::string_view key, Clock::time_point now) const;
  // Failures counted for key in its current window.
  std::int64_t failures(std::string_view key, Clock::time_point now) const;
  // One more failure; returns the lock it earned (zero when none).
  std::chrono::milliseconds add(std::string_view key, Clock::time_point now);
  // The key starts over.
  void forget(std::string_view key);

  const WindowRule& rule() const { return rule_; }

 private:
  struct Entry {
    Clock::time_point windowStart;
    std::int64_t failures = 0;
    Clock::time_point lockedUntil;
  };
  bool stale(const Entry& e, Clock::time_point now) const;
  void makeRoom(Clock::time_point now);

  WindowRule rule_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace velmio
