/*
 * Counts open connections in total and per client address under one mutex, and decides whether a
 * newcomer gets a place, waits or is refused. An eviction under the mutex only marks its victim
 * and posts the close to the victim's own executor, so the counts drop later, when its Place is
 * destroyed. That return runs closed(), which wakes one waiter. A waiter holds no place when
 * awaitRoom() ends, so its caller has to go through admit() again. Requests forwarded by a proxy
 * share the per-address counts but leave the total alone.
 */
#include "http/connection_cap.hpp"

#include <string_view>

#include <utility>

#include <sys/resource.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <string_view>

#include "base/env_number.hpp"
#include "base/event_counters.hpp"
#include "http/http_deadline.hpp"

namespace velmio {

namespace asio = boost::asio;

namespace {

// Connections let in beyond the total while the ones closed to make room for
// them are still ending (a closing takes a turn of their loop).
constexpr std::size_t kEvictionSlack = 64;
// Descriptors of the process itself: standard streams and log files, the
// event loops' own, Redis's two sockets, the operators' listening socket.
constexpr std::size_t kOwnDescriptors = 64;
// Connections of the operators' listener.
constexpr std::size_t kAdminConnections = 32;

}  // namespace

std::size_t reservedDescriptors(std::size_t dbConnections) {
  // Without database connections this is 64 + 32 + 2 * 64 + 64 + 64 = 352.
  return kOwnDescriptors + kAdminConnections + 2 * ConnectionCapSettings{}.waiting + kRefusedConnectionsLingering +
         kEvictionSlack + dbConnections;
}

ConnectionCapSettings connectionCapFromEnvironment(std::size_t reserved) {
  ConnectionCapSettings s;
  rlimit lim{};
  std::size_t descriptors = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) descriptors = lim.rlim_cur;
  else if (lim.rlim_cur == RLIM_INFINITY) descriptors = std::size_t(1) << 20;
  // Comparing before subtracting keeps the unsigned difference from wrapping. With 1024
  // descriptors and 372 reserved the total is 652; with 256 descriptors it falls back to 16.
  s.total = descriptors > reserved + 16 ? descriptors - reserved : 16;
  if (auto n = positiveFromEnvironment("MAX_CONNECTIONS")) s.total = static_cast<std::size_t>(*n);
  // Comes after MAX_CONNECTIONS has been applied, so the derived share follows the final total:
  // 512 of 652, but 100 of 100.
  s.perAddress = std::min<std::size_t>(512, s.total);
  if (auto n = positiveFromEnvironment("MAX_CONNECTIONS_PER_ADDRESS")) s.perAddress = static_cast<std::size_t>(*n);
  if (auto n = positiveFromEnvironment("CONNECTION_WAIT_MS")) s.wait = std::chrono::milliseconds(*n);
  return s;
}

struct ConnectionCap::Entry : std::enable_shared_from_this<Entry> {
  PerAddress* address = nullptr;  // null: counted in the total only
  std::string addressKey;
  asio::any_io_executor executor;
  // Atomic because evictOldestIdle() reads it from other threads while the connection writes it
  // without the mutex.
  std::atomic<State> state{State::FirstHead};
  // On the connection's executor:
  std::weak_ptr<SocketDeadline> deadline;
  // Set when the close ran before a deadline was attached; attach() then reports it.
  bool closeOnAttach = false;
  bool closedForRoom = false;
  // Under the cap's mutex:
  bool waitingFirstHead = true;
  // The entry stays in all_ and in the counts until its place is returned; this mark keeps
  // evictOldestIdle() from choosing it again.
  bool evicted = false;
  std::list<Entry*>::iterator inAll, inFirstHead, inAddressFirstHead;
};

struct ConnectionCap::Waiter {
  Waiter(asio::any_io_executor ex, std::string from) : timer(std::move(ex)), address(std::move(from)) {}
  asio::steady_timer timer;
  std::string address;
  bool pushedOut = false;  // under the cap's mutex
};

ConnectionCap::Place::~Place() {
  // The cap is kept (keep_) until the place is given back: a session's
  // coroutine may destroy its shared server state before its place.
  if (auto* cap = std::exchange(cap_, nullptr)) cap->closed(*entry_);
  entry_.reset();
  keep_.reset();
}

ConnectionCap::Place& ConnectionCap::Place::operator=(Place&& o) noexcept {
  if (this != &o) {
    // The place held so far is given back first, while keep_ still holds its cap alive.
    if (cap_) cap_->closed(*entry_);
    cap_ = o.cap_;
    keep_ = std::move(o.keep_);
    entry_ = std::move(o.entry_);
    o.cap_ = nullptr;
  }
  return *this;
}

bool ConnectionCap::Place::attach(const std::shared_ptr<SocketDeadline>& deadline) {
  entry_->deadline = deadline;
  return !entry_->closeOnAttach;
}

void ConnectionCap::Place::headArrived() {
  // Stored before the mutex is taken, so a close already posted to this executor finds InRequest
  // and leaves the connection alone.
  entry_->state.store(State::InRequest, std::memory_order_relaxed);
  std::lock_guard lock(cap_->mutex_);
  // An eviction may have unlinked the entry already; erasing its list iterators a second time
  // would be undefined behaviour.
  if (entry_->waitingFirstHead) cap_->leftFirstHead(*entry_);
}

bool ConnectionCap::Place::closedForRoom() const { return entry_->closedForRoom; }

void ConnectionCap::Place::state(State s) { entry_->state.store(s, std::memory_order_relaxed); }

void ConnectionCap::leftFirstHead(Entry& e) {
  e.waitingFirstHead = false;
  firstHead_.erase(e.inFirstHead);
  if (e.address) e.address->firstHead.erase(e.inAddressFirstHead);
}

namespace {

// Closes the connection from its own executor, unless a request has begun
// on it meanwhile.
void closeFromItsLoop(const std::shared_ptr<ConnectionCap::Entry>& e);

}  // namespace

bool ConnectionCap::evictOldestFirstHead(std::list<Entry*>& from) {
  if (from.empty()) return false;
  Entry& e = *from.front();
  leftFirstHead(e);
  e.evicted = true;
  countRefusal(HttpRefusal::EvictedFirstHead);
  closeFromItsLoop(e.shared_from_this());
  return true;
}

bool ConnectionCap::evictOldestIdle() {
  // The order is that of admission, so the victim is the longest connected among the idle ones,
  // not the one idle for longest.
  for (Entry* e : all_) {
    if (e->evicted || e->state.load(std::memory_order_relaxed) != State::BetweenRequests) continue;
    e->evicted = true;
    countRefusal(HttpRefusal::EvictedIdle);
    closeFromItsLoop(e->shared_from_this());
    return true;
  }
  return false;
}

namespace {

void closeFromItsLoop(const std::shared_ptr<ConnectionCap::Entry>& e) {
  asio::post(e->executor, [e] {
    // The victim was picked on another thread and its request head may have arrived since. State
    // changes and this check share one executor, so the answer cannot change before the deadline
    // expires.
    if (e->state.load(std::memory_order_relaxed) == ConnectionCap::State::InRequest) return;
    e->closedForRoom = true;
    if (auto d = e->deadline.lock()) d->expireAfter(std::chrono::milliseconds(0));
    else e->closeOnAttach = true;
  });
}

}  // namespace

ConnectionCap::Admission ConnectionCap::admit(const std::string& address, asio::any_io_executor executor) {
  std::lock_guard lock(mutex_);
  PerAddress* pa = nullptr;
  bool madeRoom = false;
  if (!address.empty()) {
    // References to unordered_map elements survive rehashing, so entries can keep this pointer
    // until the record is erased at an open count of zero.
    pa = &byAddress_[address];
    if (pa->open >= settings_.perAddress) {
      // The address's own oldest silent connection makes room, or none.
      madeRoom = evictOldestFirstHead(pa->firstHead);
      if (!madeRoom) {
        if (pa->open == 0) byAddress_.erase(address);
        return {Verdict::Refused, {}};
      }
    }
  }
  // Connections closed to make room hold their descriptors until their loop
  // has closed them: past the slack, newcomers wait, whoever made the room.
  if (open_ >= settings_.total) {
    // With a total of 652, evictions go on while fewer than 716 are open. If the address's own
    // connection was evicted above, the short-circuit spares a second victim.
    const bool room =
        open_ < settings_.total + kEvictionSlack && (madeRoom || evictOldestFirstHead(firstHead_) || evictOldestIdle());
    if (!room) {
      // Drops the record that the lookup above may just have created, so waiting addresses leave
      // no empty ones behind.
      if (pa && pa->open == 0) byAddress_.erase(address);
      return {Verdict::Wait, {}};
    }
  }
  auto e = std::make_shared<Entry>();
  e->address = pa;
  if (pa) e->addressKey = address;
  e->executor = std::move(executor);
  e->inAll = all_.insert(all_.end(), e.get());
  e->inFirstHead = firstHead_.insert(firstHead_.end(), e.get());
  if (pa) {
    e->inAddressFirstHead = pa->firstHead.insert(pa->firstHead.end(), e.get());
    ++pa->open;
  }
  ++open_;
  return {Verdict::Admitted, Place(this, std::move(e))};
}

void ConnectionCap::closed(Entry& e) {
  std::lock_guard lock(mutex_);
  // Must precede the erase of the address record below, whose firstHead list this unlinks from.
  if (e.waitingFirstHead) leftFirstHead(e);
  all_.erase(e.inAll);
  --open_;
  if (e.address && --e.address->open == 0) byAddress_.erase(e.addressKey);
  wakeOne();
}

void ConnectionCap::wakeOne() {
  if (waiters_.empty()) return;
  auto w = std::move(waiters_.front());
  waiters_.pop_front();
  auto ex = w->timer.get_executor();
  asio::post(ex, [w] { w->timer.cancel(); });
}

bool ConnectionCap::pushOutForFairness(const std::string& address) {
  std::unordered_map<std::string_view, std::size_t> count;
  for (const auto& w : waiters_) ++count[w->address];
  const std::string_view* most = nullptr;
  std::size_t mostCount = 0;
  for (const auto& [a, n] : count) {
    if (n > mostCount) most = &a, mostCount = n;
  }
  const auto own = count.find(address);
  const std::size_t ownCount = own == count.end() ? 0 : own->second;
  // A lead of one would only swap the two counts. With 5 against 4 nobody is pushed out; with 5
  // against 3 both end at 4.
  if (!most || mostCount <= ownCount + 1) return false;
  for (auto it = waiters_.rbegin(); it != waiters_.rend(); ++it) {
    if ((*it)->address != *most) continue;
    auto w = *it;
    w->pushedOut = true;
    // A reverse iterator's base() is one element further on, hence the step before converting.
    waiters_.erase(std::next(it).base());
    asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
    return true;
  }
  return false;
}

asio::awaitable<bool> ConnectionCap::awaitRoom(Clock::time_point deadline, const std::string& address, bool again) {
  auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor, address);
  {
    std::lock_guard lock(mutex_);
    if (again) {
      waiters_.push_front(w);
    } else {
      if (waiters_.size() >= settings_.waiting && !pushOutForFairness(address)) co_return false;
      waiters_.push_back(w);
    }
  }
  // A wake is posted to this executor, so it cannot come before the wait.
  w->timer.expires_at(deadline);
  boost::system::error_code ec;
  co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mutex_);
  // Finds nothing if a wake or push-out removed the waiter already; after a timeout it takes it
  // off the list.
  waiters_.remove(w);
  // A timeout also gives true: only being pushed out counts as failure here.
  co_return !w->pushedOut;
}

bool ConnectionCap::enterForwarded(const std::string& client) {
  std::lock_guard lock(mutex_);
  PerAddress& pa = byAddress_[client];
  // Evicts nobody when the client is at its limit. Each true needs one leaveForwarded(); a false
  // has counted nothing.
  if (pa.open >= settings_.perAddress) return false;
  ++pa.open;
  return true;
}

void ConnectionCap::leaveForwarded(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto it = byAddress_.find(client);
  if (it != byAddress_.end() && --it->second.open == 0) byAddress_.erase(it);
}

std::size_t ConnectionCap::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace velmio
