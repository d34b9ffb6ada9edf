/*
 * Runs one socket's sends, events and queued work on the strand of its client's Engine.IO session.
 * emit and disconnect post to that strand and check connected() again once there, so what was
 * posted before a close is dropped after it. An incoming event goes through onEvent to its
 * registered handler, which may pass slow work to runInOrder; a single runJobs coroutine then
 * drains that queue. onClose leaves the rooms, drops the waiting jobs and calls the disconnect
 * handlers.
 */
#include "realtime/socketio/sio_client.hpp"

#include "base/event_counters.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace velmio::rt {

SioSocket::SioSocket(SioNamespace& nsp, std::shared_ptr<SioClient> client, std::string id, SioValue auth)
    : nsp_(nsp), client_(std::move(client)), id_(std::move(id)), auth_(std::move(auth)) {}

const Handshake& SioSocket::handshake() const { return client_->session().handshake(); }
const Strand& SioSocket::strand() const { return client_->session().strand(); }

bool SioSocket::connected() const { return !gone_.load(); }

void SioSocket::emit(const std::string& event, SioValue args) { deliver(nsp_.encodeEvent(event, std::move(args))); }

void SioSocket::deliver(std::shared_ptr<const std::vector<EioPacket>> packets) {
  // The lambda owns the socket and the packets until it runs. The packets are shared and const, so
  // one encoding can serve many sockets without a copy.
  asio::post(strand(), [self = shared_from_this(), packets = std::move(packets)] {
    if (!self->connected()) return;
    Session& session = self->client_->session();
    // The text packet and its binary parts go out in one turn of the strand, so another delivery
    // cannot put a packet between them.
    session.guarded("deliver", [&] {
      for (const auto& p : *packets) session.sendNow(p);
    });
    bump(eventCounters().eventsDelivered);
  });
}

void SioSocket::join(const std::string& room) { nsp_.join(*this, room); }
void SioSocket::leave(const std::string& room) { nsp_.leave(*this, room); }

void SioSocket::disconnect() {
  asio::post(strand(), [self = shared_from_this()] {
    if (!self->connected()) return;
    self->client_->session().guarded("disconnect", [&] {
      // The packet goes out before the socket is removed. self keeps the socket alive for onClose
      // even if removeSocket lets go of the client's reference.
      self->client_->sendPacket(SioType::Disconnect, self->nsp_.name(), std::nullopt, nullptr);
      self->client_->removeSocket(self->nsp_.name());
      self->onClose("server namespace disconnect");
    });
  });
}

void SioSocket::closeConnection(const std::string& reason) { client_->session().closeNow(reason, true); }

bool SioSocket::runInOrder(std::size_t bytes, std::function<asio::awaitable<void>()> job) {
  if (!connected()) return false;
  const SioOptions& o = nsp_.server().options();
  // The caps apply only while a job runs, so an idle socket starts even a job larger than
  // maxPendingEventBytes. With maxPendingEvents at 100 and 100 jobs waiting, one more gives 101 >
  // 100 and closes the connection.
  if (running_ && (jobs_.size() - jobHead_ + 1 > o.maxPendingEvents || jobBytes_ + bytes > o.maxPendingEventBytes)) {
    closeConnection("too many pending events");
    return false;
  }
  jobs_.push_back(Job{bytes, std::move(job)});
  jobBytes_ += bytes;
  if (running_) return true;
  // Set before the coroutine is spawned: a call that comes before its first step then only queues
  // its job and does not start a second runner.
  running_ = true;
  // The jobs catch their own exceptions; this handler catches whatever
  // else leaves the coroutine, and never rethrows.
  asio::co_spawn(strand(), runJobs(), [self = shared_from_this()](std::exception_ptr e) {
    if (!e) return;
    self->running_ = false;
    Session& session = self->client_->session();
    try {
      // Rethrown so that fault runs inside a catch block with the exception current, as it does in
      // runJobs.
      std::rethrow_exception(e);
    } catch (...) {
      session.fault("event");
    }
  });
  return true;
}

namespace {
// Atomic because sockets on different strands may start and end their runs on different threads.
std::atomic<std::size_t> jobRunsAlive{0};
}

std::size_t runningEventJobs() { return jobRunsAlive.load(); }

asio::awaitable<void> SioSocket::runJobs() {
  // The count drops in a destructor, so it is also right when the coroutine is left by an
  // exception or its frame is destroyed while suspended.
  struct Alive {
    Alive() { ++jobRunsAlive; }
    ~Alive() { --jobRunsAlive; }
  } alive;
  while (jobHead_ < jobs_.size()) {
    // The job is moved out before it runs: during the co_await, runInOrder may reallocate jobs_
    // and onClose may clear it. Its bytes are taken off here too, so jobBytes_ covers waiting jobs
    // only.
    Job job = std::move(jobs_[jobHead_++]);
    jobBytes_ -= job.bytes;
    if (jobHead_ == jobs_.size()) {
      jobs_.clear();
      jobHead_ = 0;
    }
    bool failed = false;
    try {
      co_await job.run();  // job stays alive meanwhile: a coroutine lambda's captures live in it
    } catch (...) {
      failed = true;
      client_->session().fault("event");
    }
    if (failed) break;
  }
  // Nothing suspends between the loop's last test and this line, so no job can be queued in
  // between and left without a runner.
  running_ = false;
}

// data is an array whose first element names the event; the rest become the arguments. A name that
// is not a string is looked up by its JSON text, so 5 finds the handler registered as "5". An
// event without a handler is dropped, and its ack is never sent.
void SioSocket::onEvent(SioValue data, std::optional<std::uint64_t> ackId) {
  std::string name = data[0].is_string() ? data[0].get<std::string>() : data[0].dump();
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  data.erase(0);
  AckFn ack;
  if (ackId) {
    // The weak pointer lets a handler store the ack without keeping the socket alive. done is
    // shared because copies of a std::function must agree on whether the ack was already sent.
    ack = [weak = weak_from_this(), id = *ackId, done = std::make_shared<bool>(false)](SioValue args) {
      auto self = weak.lock();
      if (!self || *done) return;
      *done = true;
      // An ack carries an array, so a single value such as 7 is sent as [7].
      if (!args.is_array()) args = SioValue::array({std::move(args)});
      auto packets = std::make_shared<const std::vector<EioPacket>>(
          toEnginePackets(encodeSioPacket(SioType::Ack, self->nsp_.name(), id, &args)));
      self->deliver(std::move(packets));
    };
  }
  auto handler = it->second;  // the handler may replace itself
  handler(shared_from_this(), std::move(data), std::move(ack));
}

void SioSocket::onClose(const std::string& reason) {
  if (gone_.load()) return;
  nsp_.leaveAll(*this);
  jobs_.clear();  // the running one, if any, ends on its own
  jobHead_ = 0;
  jobBytes_ = 0;
  // The handlers are moved to a local list first, so one that registers another does not change
  // the list being walked. Clearing both members also releases handlers that captured a SocketPtr,
  // which would otherwise keep the socket alive through itself.
  auto handlers = std::move(onDisconnect_);
  onDisconnect_.clear();
  handlers_.clear();
  for (auto& h : handlers) h(reason);
}

}  // namespace velmio::rt
