// A pause after the first end, then one return if enough connections ended
// meanwhile; the watch stays armed while ends keep coming, so a burst that
// spreads over minutes (sessions timing out, then their sockets) is followed
// by a return after each wave. A few ends at a time (the normal coming and
// going of clients) free too little to be worth walking the heaps for.
#include <utility>

#include "http/heap_return.hpp"

#include <malloc.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace velmio {

namespace {

constexpr auto kPause = std::chrono::seconds(12);
constexpr long kWorthReturning = 64;  // ends since the last return

struct Watch {
  explicit Watch(asio::any_io_executor ex) : loop(ex), timer(ex) {}
  asio::any_io_executor loop;
  asio::steady_timer timer;  // used on the loop only
  std::atomic<long> ended{0};
  std::atomic<bool> activity{false};
  std::atomic<bool> armed{false};
};

std::atomic<Watch*> watch{nullptr};

void arm(Watch& w) {
  w.timer.expires_after(kPause);
  w.timer.async_wait([&w](boost::system::error_code ec) {
    if (ec) return;
    const long n = w.ended.load();
    if (n >= kWorthReturning) {
      w.ended -= n;
      malloc_trim(0);
    }
    if (w.activity.exchange(false)) {
      arm(w);
      return;
    }
    w.armed = false;
    // An end that came between the check and here re-arms itself.
    if (w.activity.load() && !w.armed.exchange(true)) arm(w);
  });
}

}  // namespace

void startHeapReturn(asio::any_io_executor loop) {
  static Watch* const w = new Watch(std::move(loop));  // lives as long as the process
  watch = w;
}

void noteConnectionEnded() {
  Watch* w = watch.load();
  if (!w) return;
  ++w->ended;
  w->activity = true;
  if (!w->armed.exchange(true)) asio::post(w->loop, [w] { arm(*w); });
}

}  // namespace velmio
