#include "realtime/redis/redis_bridge.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <unordered_set>

#include "auth/login_throttle.hpp"
#include "auth/rights_refresh.hpp"
#include "base/event_counters.hpp"
#include "base/log.hpp"
#include "text/uuid.hpp"
#include "realtime/redis/redis_asio.hpp"
#include "realtime/redis/redis_message.hpp"
#include "realtime/redis/redis_url.hpp"
#include "realtime/socketio/sio_server.hpp"

namespace velmio {

namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// Publishes sent and not yet answered, and emits waiting for the strand;
// past these, emits stay local (Redis too slow or stalled) instead of piling
// up in memory.
constexpr std::size_t kMaxUnanswered = 2000;
constexpr std::size_t kMaxQueued = 50000;
// One channel message carries at most this many emits, or a few more bytes.
constexpr std::size_t kMaxEmitsPerMessage = 512;
constexpr std::size_t kMaxMessageBytes = 256 * 1024;
constexpr milliseconds kFirstRetry{100};
constexpr milliseconds kMaxRetry{5000};
// A message here tells every process to refresh its rights snapshot now: a
// user was suspended, deleted or demoted through one of them.
constexpr std::string_view kRightsChannel = "velmio:rights";
// Failed logins and registrations, so that every process counts them all.
constexpr std::string_view kThrottleChannel = "velmio:logins";

// Lives as long as the process. Everything but publish() runs on the strand.
class RedisRooms {
 public:
  RedisRooms(asio::io_context& io, rt::RedisAddress address)
      : strand_(asio::make_strand(io)), address_(std::move(address)), self_(newUuid()), retry_(strand_) {}

  void start(rt::SioServer& sio) {
    sio_ = &sio;
    sio.setRoomRelay([this](const std::string& nsp, const std::string& room, const std::string& event,
                            const rt::SioValue& args) { publish(nsp, room, event, args); });
    asio::post(strand_, [this] { connect(); });
  }

  // Any thread: the process is stopping. What was published is sent, both
  // connections are closed and nothing connects again; done runs (on the
  // strand) once they are closed.
  void stop(std::function<void()> done) {
    asio::post(strand_, [this, done = std::move(done)]() mutable {
      stopping_ = true;
      up_ = false;
      upFlag_ = false;
      retry_.cancel();
      flush();
      onStopped_ = std::move(done);
      for (redisAsyncContext* ac : {pub_, sub_})
        if (ac) redisAsyncDisconnect(ac);
      stoppedIfClosed();
    });
  }

  // Any thread. The message is the user's id. Lost while Redis is away: the
  // periodic refresh still comes.
  void publishRightsChanged(std::string userId) { publishOn(kRightsChannel, std::move(userId)); }

  // Any thread. Lost while Redis is away: each process still counts its own.
  void publishThrottleEvent(std::string text) { publishOn(kThrottleChannel, std::move(text)); }

 private:
  void publishOn(std::string_view channel, std::string text) {
    asio::post(strand_, [this, channel, text = std::move(text)] {
      if (!up_ || !pub_) return;
      redisAsyncCommand(pub_, nullptr, nullptr, "PUBLISH %b %b", channel.data(), channel.size(), text.data(),
                        text.size());
      bump(eventCounters().redisPublished);
    });
  }

  // Any thread: encodes here, queues, and has the strand publish what is
  // queued (one channel message for many emits under load).
  void publish(const std::string& nsp, const std::string& room, const std::string& event, const rt::SioValue& args) {
    if (!upFlag_.load(std::memory_order_relaxed)) {  // paused: nothing queues meanwhile
      bump(eventCounters().emitsDroppedPaused);
      return;
    }
    auto text = rt::encodeRoomEmit(rt::RoomEmit{nsp, room, event, args});
    if (!text) return;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.size() >= kMaxQueued) return bump(eventCounters().emitsDroppedBacklog);
      queue_.push_back(std::move(*text));
      if (flushPosted_) return;
      flushPosted_ = true;
    }
    asio::post(strand_, [this] { flush(); });
  }

  void stoppedIfClosed() {
    if (!stopping_ || pub_ || sub_ || !onStopped_) return;
    auto done = std::move(onStopped_);
    onStopped_ = nullptr;
    done();
  }

  void flush() {
    std::vector<std::string> emits;
    {
      std::lock_guard lock(queueMutex_);
      emits.swap(queue_);
      flushPosted_ = false;
    }
    for (std::size_t first = 0; first < emits.size();) {
      std::size_t count = 0, bytes = 0;
      while (first + count < emits.size() && count < kMaxEmitsPerMessage && bytes < kMaxMessageBytes)
        bytes += emits[first + count++].size();
      if (up_ && pub_ && unanswered_ < kMaxUnanswered) {
        std::string text = rt::encodeRoomMessage(self_, emits, first, count);
        ++unanswered_;
        redisAsyncCommand(pub_, &RedisRooms::onPublished, this, "PUBLISH %b %b", rt::kRoomChannel.data(),
                          rt::kRoomChannel.size(), text.data(), text.size());
        bump(eventCounters().redisPublished);
      } else {
        bump(up_ ? eventCounters().emitsDroppedBacklog : eventCounters().emitsDroppedPaused, count);
      }
      first += count;
    }
  }

  std::string where() const { return address_.host + ":" + std::to_string(address_.port); }

  redisAsyncContext* open(redisConnectCallback* onConnect) {
    redisAsyncContext* ac = redisAsyncConnect(address_.host.c_str(), address_.port);
    if (!ac) return nullptr;
    if (ac->err || !rt::attachRedisToAsio(ac, strand_)) {
      lastError_ = ac->errstr;
      redisAsyncFree(ac);
      return nullptr;
    }
    ac->data = this;
    redisAsyncSetConnectCallback(ac, onConnect);
    redisAsyncSetDisconnectCallback(ac, &RedisRooms::onDisconnect);
    if (!address_.password.empty()) {
      if (address_.user.empty())
        redisAsyncCommand(ac, &RedisRooms::onAuth, this, "AUTH %b", address_.password.data(), address_.password.size());
      else
        redisAsyncCommand(ac, &RedisRooms::onAuth, this, "AUTH %b %b", address_.user.data(), address_.user.size(),
                          address_.password.data(), address_.password.size());
    }
    return ac;
  }

  void connect() {
    retryPending_ = false;
    if (stopping_) return;
    pub_ = open(&RedisRooms::onConnect);
    sub_ = pub_ ? open(&RedisRooms::onConnect) : nullptr;
    if (!pub_ || !sub_) return failed(lastError_.empty() ? "cannot connect" : lastError_);
    // PING makes the publisher connect now and tells when it can be used.
    redisAsyncCommand(pub_, &RedisRooms::onPing, this, "PING");
    redisAsyncCommand(sub_, &RedisRooms::onSubscription, this, "SUBSCRIBE %b %b %b", rt::kRoomChannel.data(),
                      rt::kRoomChannel.size(), kRightsChannel.data(), kRightsChannel.size(),
                      kThrottleChannel.data(), kThrottleChannel.size());
  }

  // One of the connections failed or closed: drop both, say so once, retry.
  void failed(const std::string& why) {
    // Closed on purpose: the other connection is closing on its own.
    if (stopping_) return stoppedIfClosed();
    if (up_ || !pausedLogged_) {
      logLine("realtime: Redis at " + where() + " unreachable (" + why +
              "); cross-process delivery paused, this process's own rooms go on");
      pausedLogged_ = true;
    }
    up_ = false;
    upFlag_ = false;
    eventCounters().redisConnected.store(0, std::memory_order_relaxed);
    pingOk_ = subscribed_ = false;
    // Freed on a later turn (this may run inside a callback of either
    // context), unless hiredis frees it first on its own.
    for (redisAsyncContext** slot : {&pub_, &sub_}) {
      if (redisAsyncContext* ac = *slot) {
        *slot = nullptr;
        doomed_.insert(ac);
        asio::post(strand_, [this, ac] {
          if (doomed_.erase(ac)) redisAsyncFree(ac);
        });
      }
    }
    if (retryPending_) return;
    retryPending_ = true;
    retry_.expires_after(backoff_);
    backoff_ = std::min(backoff_ * 2, kMaxRetry);
    retry_.async_wait([this](boost::system::error_code ec) {
      if (!ec) connect();
    });
  }

  void maybeUp() {
    if (up_ || !pingOk_ || !subscribed_) return;
    up_ = true;
    upFlag_ = true;
    eventCounters().redisConnected.store(1, std::memory_order_relaxed);
    backoff_ = kFirstRetry;
    if (pausedLogged_)
      logLine("realtime: Redis at " + where() + " reachable again; cross-process delivery resumed");
    else
      logLine("realtime: rooms shared with other processes through Redis at " + where());
    pausedLogged_ = false;
  }

  bool current(const redisAsyncContext* ac) const { return ac && (ac == pub_ || ac == sub_); }

  // hiredis frees ac once this returns: it must not be freed again, and when
  // it was one of ours, the other goes too.
  void lost(const redisAsyncContext* ac, const std::string& why) {
    doomed_.erase(const_cast<redisAsyncContext*>(ac));
    if (!current(ac)) return;
    if (pub_ == ac) pub_ = nullptr;
    if (sub_ == ac) sub_ = nullptr;
    failed(why);
  }

  static void onConnect(const redisAsyncContext* ac, int status) {
    if (status != REDIS_OK) static_cast<RedisRooms*>(ac->data)->lost(ac, ac->errstr);
  }

  static void onDisconnect(const redisAsyncContext* ac, int) {
    static_cast<RedisRooms*>(ac->data)->lost(ac, ac->err ? ac->errstr : "connection closed");
  }

  static bool isError(const redisReply* r) { return !r || r->type == REDIS_REPLY_ERROR; }

  static void onAuth(redisAsyncContext* ac, void* reply, void* priv) {
    auto* r = static_cast<redisReply*>(reply);
    auto* self = static_cast<RedisRooms*>(priv);
    if (!r || !self->current(ac) || r->type != REDIS_REPLY_ERROR) return;
    self->failed(std::string("AUTH refused: ") + r->str);
  }

  static void onPing(redisAsyncContext* ac, void* reply, void* priv) {
    auto* self = static_cast<RedisRooms*>(priv);
    if (!ac || ac != self->pub_ || isError(static_cast<redisReply*>(reply))) return;
    self->pingOk_ = true;
    self->maybeUp();
  }

  static void onPublished(redisAsyncContext*, void*, void* priv) {
    // Called with no reply too when the context is freed: the count stays right.
    --static_cast<RedisRooms*>(priv)->unanswered_;
  }

  // The SUBSCRIBE confirmation, then every message of the channel.
  static void onSubscription(redisAsyncContext* ac, void* reply, void* priv) {
    auto* self = static_cast<RedisRooms*>(priv);
    auto* r = static_cast<redisReply*>(reply);
    if (!r || ac != self->sub_ || r->type != REDIS_REPLY_ARRAY || r->elements < 3) return;
    std::string_view kind(r->element[0]->str ? r->element[0]->str : "", r->element[0]->len);
    if (kind == "subscribe") {
      self->subscribed_ = true;
      self->maybeUp();
    } else if (kind == "message" && r->element[1]->type == REDIS_REPLY_STRING &&
               std::string_view(r->element[1]->str, r->element[1]->len) == kRightsChannel) {
      const redisReply* id = r->element[2];
      bump(eventCounters().redisReceived);
      rightsChangedElsewhere(id->type == REDIS_REPLY_STRING ? std::string_view(id->str, id->len) : std::string_view());
    } else if (kind == "message" && r->element[1]->type == REDIS_REPLY_STRING &&
               std::string_view(r->element[1]->str, r->element[1]->len) == kThrottleChannel) {
      const redisReply* text = r->element[2];
      if (text->type == REDIS_REPLY_STRING) throttleEventElsewhere(std::string_view(text->str, text->len));
    } else if (kind == "message" && r->element[2]->type == REDIS_REPLY_STRING) {
      // What a client of another process sent ends up here: nothing may
      // leave this callback of hiredis, and of the event loop under it.
      try {
        self->deliver(std::string_view(r->element[2]->str, r->element[2]->len));
      } catch (const std::exception& e) {
        logLine(std::string("realtime: a room message from Redis was dropped: ") + e.what());
      } catch (...) {
        logLine("realtime: a room message from Redis was dropped");
      }
    }
  }

  void deliver(std::string_view text) {
    // Our own messages come back too: recognised by their first bytes, they
    // are dropped without being read.
    if (text.substr(0, ownPrefix_.size()) == ownPrefix_) return;
    auto m = rt::decodeRoomMessage(text);
    if (!m || m->from == self_) return;  // our own members have them already
    bump(eventCounters().redisReceived);
    for (auto& e : m->emits)
      if (rt::SioNamespace* nsp = sio_->find(e.nsp)) nsp->emitToLocalRoom(e.room, e.event, std::move(e.args));
  }

  asio::strand<asio::io_context::executor_type> strand_;  // every Redis call runs here
  rt::SioServer* sio_ = nullptr;
  rt::RedisAddress address_;
  std::string self_;  // this process's id on the channel
  std::string ownPrefix_ = rt::roomMessagePrefix(self_);  // how each of our messages begins
  asio::steady_timer retry_;
  redisAsyncContext* pub_ = nullptr;
  redisAsyncContext* sub_ = nullptr;
  std::string lastError_;
  bool stopping_ = false;
  std::function<void()> onStopped_;
  std::unordered_set<redisAsyncContext*> doomed_;  // dropped, to be freed on the next turn
  std::size_t unanswered_ = 0;
  milliseconds backoff_ = kFirstRetry;
  bool pingOk_ = false, subscribed_ = false, up_ = false;
  std::atomic<bool> upFlag_{false};  // up_, for the emitting threads
  std::mutex queueMutex_;
  std::vector<std::string> queue_;  // encoded emits waiting for flush()
  bool flushPosted_ = false;
  bool pausedLogged_ = false, retryPending_ = false;
};

std::atomic<RedisRooms*> theRooms{nullptr};

}  // namespace

void stopRedisRooms(std::function<void()> done) {
  if (RedisRooms* rooms = theRooms.load()) rooms->stop(std::move(done));
  else done();
}

bool startRedisRooms(asio::io_context& io, rt::SioServer& sio, const std::string& redisUrl) {
  auto address = rt::parseRedisUrl(redisUrl);
  if (!address) {
    logLine("REDIS_URL is not a redis://host[:port] URL; realtime rooms stay in this process");
    return false;
  }
  auto* rooms = new RedisRooms(io, std::move(*address));  // lives as long as the process
  theRooms.store(rooms);
  rooms->start(sio);
  setRightsChangedNotifier([rooms](std::string_view userId) { rooms->publishRightsChanged(std::string(userId)); });
  setThrottleNotifier([rooms](std::string text) { rooms->publishThrottleEvent(std::move(text)); });
  return true;
}

}  // namespace velmio
