#include "realtime/redis/redis_asio.hpp"

#include <hiredis/async.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>

namespace velmio::rt {

namespace {

namespace asio = boost::asio;
using Wait = asio::posix::stream_descriptor::wait_type;

// One per context. Pending waits hold a reference, so a wait that completes
// after hiredis freed the context finds dead set and does nothing.
struct Watcher : std::enable_shared_from_this<Watcher> {
  Watcher(redisAsyncContext* c, const asio::any_io_executor& ex) : ac(c), fd(ex) {}

  redisAsyncContext* ac;
  asio::posix::stream_descriptor fd;
  std::shared_ptr<Watcher> keepAlive;  // dropped by the cleanup hook
  bool wantRead = false, wantWrite = false;
  bool readArmed = false, writeArmed = false;
  bool dead = false;

  void arm(Wait what) {
    bool& armed = what == Wait::wait_read ? readArmed : writeArmed;
    if (armed || dead) return;
    armed = true;
    fd.async_wait(what, [self = shared_from_this(), what](boost::system::error_code ec) {
      bool reading = what == Wait::wait_read;
      (reading ? self->readArmed : self->writeArmed) = false;
      if (self->dead || ec == asio::error::operation_aborted) return;
      bool& wanted = reading ? self->wantRead : self->wantWrite;
      if (!wanted) return;
      // Either call may free the context (cleanup sets dead).
      if (reading)
        redisAsyncHandleRead(self->ac);
      else
        redisAsyncHandleWrite(self->ac);
      if (!self->dead && wanted) self->arm(what);
    });
  }
};

Watcher* of(void* data) { return static_cast<Watcher*>(data); }

void addRead(void* data) {
  of(data)->wantRead = true;
  of(data)->arm(Wait::wait_read);
}
void delRead(void* data) { of(data)->wantRead = false; }
void addWrite(void* data) {
  of(data)->wantWrite = true;
  of(data)->arm(Wait::wait_write);
}
void delWrite(void* data) { of(data)->wantWrite = false; }

// hiredis closes the socket itself right after this hook: stop watching it
// and give it back without closing it.
void cleanup(void* data) {
  Watcher* w = of(data);
  w->dead = true;
  w->wantRead = w->wantWrite = false;
  boost::system::error_code ignored;
  w->fd.cancel(ignored);
  if (w->fd.is_open()) w->fd.release();
  auto last = std::move(w->keepAlive);  // may destroy w: touch nothing after this
}

}  // namespace

bool attachRedisToAsio(redisAsyncContext* ac, const asio::any_io_executor& ex) {
  if (ac->ev.data != nullptr || ac->c.fd < 0) return false;
  auto w = std::make_shared<Watcher>(ac, ex);
  boost::system::error_code ec;
  w->fd.assign(ac->c.fd, ec);
  if (ec) return false;
  w->keepAlive = w;
  ac->ev.data = w.get();
  ac->ev.addRead = addRead;
  ac->ev.delRead = delRead;
  ac->ev.addWrite = addWrite;
  ac->ev.delWrite = delWrite;
  ac->ev.cleanup = cleanup;
  return true;
}

}  // namespace velmio::rt
