/*
 * Answers the engine's long-polling HTTP requests and keeps the table of open sessions. handleHttp
 * checks the query, then either opens a session or finds one by id, and the work on it is spawned
 * on that session's strand. What comes back is a PollOutcome or a handshake body, which
 * outcomeReply turns into the HTTP reply. A mutex guards the table, while a session's own state is
 * touched only on its strand. A new session must go through create and then opened; its heartbeat
 * does not run before that.
 */
#include "realtime/engine/eio_server.hpp"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "http/heap_return.hpp"
#include "realtime/engine/http_compress.hpp"

namespace velmio::rt {

// The enum value is the index into the table, so the two must keep the same order: Forbidden is 4
// and picks the fifth entry. An EioError cast from a number outside 0 to 5 would read past the
// end.
const char* eioErrorMessage(EioError e) {
  static const char* const messages[] = {"Transport unknown", "Session ID unknown", "Bad handshake method",
                                         "Bad request",       "Forbidden",          "Unsupported protocol version"};
  return messages[int(e)];
}

std::string eioErrorBody(EioError e) {
  // The message goes in without JSON escaping, so a message must not contain quotes or
  // backslashes.
  return "{\"code\":" + std::to_string(int(e)) + ",\"message\":\"" + eioErrorMessage(e) + "\"}";
}

int eioErrorStatus(EioError e) { return e == EioError::Forbidden ? 403 : 400; }

namespace {

Reply errorReply(EioError e) {
  Reply r;
  r.status = eioErrorStatus(e);
  r.setHeader("Content-Type", "application/json");
  r.body = eioErrorBody(e);
  return r;
}

Reply outcomeReply(const PollOutcome& o, const Request& req, bool isPoll, std::size_t threshold) {
  if (o.status != 200) {
    // An errorCode of -1 means there is no Engine.IO error to report, and the status then goes out
    // with an empty body.
    if (o.errorCode >= 0) return errorReply(EioError(o.errorCode));
    Reply r;
    r.status = o.status;
    return r;
  }
  Reply r;
  r.status = 200;
  if (!isPoll) {
    r.setHeader("Content-Type", "text/html");
    r.body = o.body;
    return r;
  }
  r.setHeader("Content-Type", "text/plain; charset=UTF-8");
  // A body of exactly the threshold size is compressed. If no encoding suits the client or
  // compression yields nothing, control falls through to the plain body, so Content-Encoding is
  // set only once compressed data exists.
  if (o.body.size() >= threshold) {
    std::string enc = chooseEncoding(req.header("Accept-Encoding"));
    if (!enc.empty()) {
      if (auto z = compressBody(o.body, enc)) {
        r.setHeader("Content-Encoding", enc);
        r.body = std::move(*z);
        return r;
      }
    }
  }
  r.body = o.body;
  return r;
}

// Lets handleHttp, which is not a coroutine itself, return a finished reply as an awaitable. The
// reply is taken by value so that the coroutine frame owns it.
asio::awaitable<Reply> immediate(Reply r) { co_return r; }

// A handshake while the process stops: the client tries again, and behind a
// balancer reaches another process.
Reply stoppingReply() {
  Reply r;
  r.status = 503;
  return r;
}

}  // namespace

std::string randomId() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[15];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string out;
  for (int i = 0; i < 15; i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes, so 15 bytes give 20 characters
    // without padding. The bytes 0x00 0x10 0x83 give 0, 1, 2, 3, hence "ABCD".
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  return out;
}

std::optional<std::string> firstQueryValue(std::string_view query, std::string_view name) {
  auto values = queryValues(query, name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

EngineServer::EngineServer(asio::io_context& io, EngineOptions options)
    : io_(io), options_(std::move(options)) {}

Strand EngineServer::newStrand() { return asio::make_strand(io_.get_executor()); }

// The returned pointer shares ownership, so the session stays valid even if another thread removes
// it right after the lock is released.
std::shared_ptr<Session> EngineServer::find(const std::string& sid) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sid);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> EngineServer::create(Session::Transport t, Handshake hs, Strand strand) {
  auto s = std::make_shared<Session>(*this, randomId(), std::move(strand), t, std::move(hs));
  std::lock_guard lock(mutex_);
  sessions_.emplace(s->id(), s);
  return s;
}

// A session's end is also counted for the heap return: polling sessions end
// at their ping timeout while their connections may stay open.
void EngineServer::remove(const std::string& sid) {
  {
    std::lock_guard lock(mutex_);
    sessions_.erase(sid);
  }
  noteConnectionEnded();
}

std::size_t EngineServer::sessionCount() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::size_t EngineServer::shutDown() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    for (auto& [id, s] : sessions_) open.push_back(s);
  }
  // close only posts to each session's strand, so sessions may still be in the table when this
  // returns; each leaves it when its closeNow calls remove.
  for (auto& s : open) s->close("server shutdown");
  return open.size();
}

void EngineServer::opened(const std::shared_ptr<Session>& s) {
  // The heartbeat starts before the handler runs, so a handler that closes the session also
  // cancels the timer.
  s->start();
  if (onSession_) onSession_(s);
}

// Each request kind runs in a coroutine of its own; every coroutine holds the
// session it works on for its whole duration.
asio::awaitable<Reply> EngineServer::handshake(const Request& req) {
  auto fresh = create(Session::Transport::Polling, Handshake{req.query, req.peer, {}}, newStrand());
  // The awaited operation is built in a statement of its own: g++ 12 may
  // destroy by-value temporaries inside a co_await expression twice.
  auto op = asio::co_spawn(
      fresh->strand(),
      [this, fresh]() -> asio::awaitable<std::string> {
        std::string body;
        fresh->guarded("handshake", [&] {
          opened(fresh);
          // The open packet comes first, followed by whatever the handler queued with sendNow.
          // Packets given to send are posted to the strand and go out with a later poll.
          body = fresh->takeHandshakeBody();
        });
        // A session that failed to open is closed: its first poll says so.
        if (body.empty()) body = encodePayload({EioPacket::text(EioType::Open, fresh->openPacketData())});
        co_return body;
      },
      asio::use_awaitable);
  std::string body = co_await std::move(op);
  co_return outcomeReply(PollOutcome{200, -1, std::move(body)}, req, true, options_.compressThreshold);
}

asio::awaitable<Reply> EngineServer::pollRequest(const Request& req, std::shared_ptr<Session> target) {
  // A poll with nothing to deliver suspends on a timer rather than blocking, so the strand stays
  // free for the sends that wake it.
  auto op = asio::co_spawn(target->strand(), target->poll(), asio::use_awaitable);
  PollOutcome outcome = co_await std::move(op);
  co_return outcomeReply(outcome, req, true, options_.compressThreshold);
}

// The body is checked here and decoded packet by packet on the session's
// strand; req, and so the body, outlives the awaited post.
asio::awaitable<Reply> EngineServer::postRequest(const Request& req, std::shared_ptr<Session> target) {
  std::optional<std::string_view> body;
  // Checking the whole body first means that one bad packet rejects it before an earlier good one
  // is handled. The empty optional tells post to close the session with a parse error.
  if (validPayload(req.body)) body = std::string_view(req.body);
  auto op = asio::co_spawn(target->strand(), target->post(body), asio::use_awaitable);
  PollOutcome outcome = co_await std::move(op);
  co_return outcomeReply(outcome, req, false, options_.compressThreshold);
}

// The coroutines started here keep a reference to req, so the caller must keep it alive until the
// returned awaitable has finished.
asio::awaitable<Reply> EngineServer::handleHttp(const Request& req) {
  auto transport = firstQueryValue(req.query, "transport");
  if (!transport || (*transport != "polling" && *transport != "websocket"))
    return immediate(errorReply(EioError::UnknownTransport));
  auto sid = firstQueryValue(req.query, "sid");
  if (!sid) {
    if (req.method != "GET") return immediate(errorReply(EioError::BadHandshakeMethod));
    if (firstQueryValue(req.query, "EIO").value_or("") != "4")
      return immediate(errorReply(EioError::UnsupportedProtocolVersion));
    // A WebSocket session must begin with an upgrade request.
    if (*transport != "polling") return immediate(errorReply(EioError::BadRequest));
    // Only new handshakes are refused; requests with a sid go on, so clients can still collect
    // their close packet.
    if (shuttingDown()) return immediate(stoppingReply());
    return handshake(req);
  }
  auto target = find(*sid);
  // A closed session has left the table, so its id is answered like one that never existed.
  if (!target) return immediate(errorReply(EioError::UnknownSid));
  if (*transport != "polling") return immediate(errorReply(EioError::BadRequest));
  if (req.method == "GET") return pollRequest(req, std::move(target));
  if (req.method == "POST") {
    if (req.body.size() > options_.maxPayload) {
      // This code is not on the session's strand, so the close is posted there, and the 413 does
      // not wait for it. The lambda's copy of target keeps the session alive until then.
      asio::post(target->strand(),
                 [target] { target->guarded("post", [&] { target->closeNow("payload too large", true); }); });
      Reply r;
      r.status = 413;
      return immediate(std::move(r));
    }
    return postRequest(req, std::move(target));
  }
  return immediate(errorReply(EioError::BadRequest));
}

}  // namespace velmio::rt
