#pragma once
// The Engine.IO server: sessions by id, the long-polling endpoint and the
// handshake. WebSocket upgrades are taken by eio_upgrade.hpp.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "routing/http_types.hpp"
#include "realtime/engine/eio_options.hpp"
#include "realtime/engine/eio_session.hpp"

namespace velmio::rt {

// Engine.IO error codes and their messages.
enum class EioError { UnknownTransport = 0, UnknownSid = 1, BadHandshakeMethod = 2, BadRequest = 3, Forbidden = 4,
                      UnsupportedProtocolVersion = 5 };
const char* eioErrorMessage(EioError e);
// The JSON error body {"code":n,"message":"..."}.
std::string eioErrorBody(EioError e);
int eioErrorStatus(EioError e);  // 403 for Forbidden, else 400

class EngineServer {
 public:
  using SessionHandler = std::function<void(const std::shared_ptr<Session>&)>;

  EngineServer(asio::io_context& io, EngineOptions options);
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;

  const EngineOptions& options() const { return options_; }
  asio::io_context& io() { return io_; }
  // Called on the new session's strand once it is open. Set before serving.
  void onSession(SessionHandler h) { onSession_ = std::move(h); }

  // Long-polling requests and handshakes under the path.
  asio::awaitable<Reply> handleHttp(const Request& req);

  // Session registry (any thread).
  std::shared_ptr<Session> find(const std::string& sid);
  std::shared_ptr<Session> create(Session::Transport t, Handshake hs, Strand strand);
  void remove(const std::string& sid);
  std::size_t sessionCount();

  // The process is stopping: new sessions are refused (503) and every open
  // one is closed with the close packet, a waiting poll answered with it.
  // Returns how many were open.
  std::size_t shutDown();
  bool shuttingDown() const { return shuttingDown_.load(); }

  // Strand of a new session.
  Strand newStrand();
  // Runs the session handler (strand only).
  void opened(const std::shared_ptr<Session>& s);

 private:
  asio::awaitable<Reply> handshake(const Request& req);
  asio::awaitable<Reply> pollRequest(const Request& req, std::shared_ptr<Session> target);
  asio::awaitable<Reply> postRequest(const Request& req, std::shared_ptr<Session> target);


  asio::io_context& io_;
  EngineOptions options_;
  SessionHandler onSession_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  std::atomic<bool> shuttingDown_{false};
};

// Random identifier for sessions and sockets: 20 characters of base64url.
std::string randomId();

// The first value of a query parameter, decoded; nullopt when absent.
std::optional<std::string> firstQueryValue(std::string_view query, std::string_view name);

}  // namespace velmio::rt
