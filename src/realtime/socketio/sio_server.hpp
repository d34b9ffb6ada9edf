#pragma once
// Socket.IO (protocol 5) on top of the Engine.IO server: namespaces, sockets
// (one per namespace a client connects to), rooms, events and acks.
//
// Threads: handlers registered with on()/onConnection() run on the strand of
// the client's Engine.IO session. emit, join, leave, disconnect and the room
// emits of SioNamespace may be called from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "realtime/engine/eio_server.hpp"
#include "realtime/socketio/sio_packet.hpp"
#include "realtime/socketio/sio_value.hpp"

namespace velmio::rt {

class SioClient;
class SioNamespace;
class SioServer;
class SioSocket;
using SocketPtr = std::shared_ptr<SioSocket>;

// Acknowledges an event with these arguments (a JSON array); only the first call counts.
using AckFn = std::function<void(SioValue args)>;
// An event's arguments (a JSON array, binary parts included) and the ack
// function, empty when the client asked for no acknowledgement.
using EventHandler = std::function<void(const SocketPtr& socket, SioValue args, AckFn ack)>;
// Carries a room emit (namespace, room, event, arguments) to the other
// processes that share the rooms; called on the emitting thread.
using RoomRelay = std::function<void(const std::string& nsp, const std::string& room, const std::string& event,
                                     const SioValue& args)>;

class SioSocket : public std::enable_shared_from_this<SioSocket> {
 public:
  SioSocket(SioNamespace& nsp, std::shared_ptr<SioClient> client, std::string id, SioValue auth);

  const std::string& id() const { return id_; }
  SioNamespace& nsp() const { return nsp_; }
  const Handshake& handshake() const;
  const SioValue& auth() const { return auth_; }
  const Strand& strand() const;

  // Strand only.
  void on(const std::string& event, EventHandler h) { handlers_[event] = std::move(h); }
  void onDisconnect(std::function<void(const std::string& reason)> h) { onDisconnect_.push_back(std::move(h)); }
  // Runs job after every job given before it has finished: the socket's
  // asynchronous work (an event's database lookups) runs one job at a time,
  // in the order the events came. bytes is what the job holds (its
  // arguments), counted against the server's caps on waiting jobs; a socket
  // past a cap has its connection closed (Engine.IO close) and the job is
  // dropped (false). An exception leaving a job is logged and closes the
  // connection. Jobs not started when the socket disconnects are dropped.
  bool runInOrder(std::size_t bytes, std::function<asio::awaitable<void>()> job);
  // Closes the whole connection (the Engine.IO session), with the close packet.
  void closeConnection(const std::string& reason);

  // Any thread.
  void emit(const std::string& event, SioValue args = SioValue::array());
  void join(const std::string& room);
  void leave(const std::string& room);
  void disconnect();
  bool connected() const;

  // Internal: packets already encoded for this socket's client.
  void deliver(std::shared_ptr<const std::vector<EioPacket>> packets);
  void onEvent(SioValue data, std::optional<std::uint64_t> ackId);
  void onClose(const std::string& reason);

 private:
  friend class SioNamespace;
  SioNamespace& nsp_;
  std::shared_ptr<SioClient> client_;
  std::string id_;
  SioValue auth_;
  std::unordered_map<std::string, EventHandler> handlers_;
  std::vector<std::function<void(const std::string&)>> onDisconnect_;
  struct Job {
    std::size_t bytes;
    std::function<asio::awaitable<void>()> run;
  };
  asio::awaitable<void> runJobs();
  // Waiting, behind the running one, from jobHead_ on (a vector: an empty
  // std::deque still holds a 512-byte block per socket).
  std::vector<Job> jobs_;
  std::size_t jobHead_ = 0;
  std::size_t jobBytes_ = 0;
  bool running_ = false;
  // Guarded by the namespace's room mutex; gone_ is set there, once.
  std::vector<std::string> rooms_;
  std::atomic<bool> gone_{false};
};

class SioNamespace {
 public:
  SioNamespace(SioServer& server, std::string name) : server_(server), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  SioServer& server() const { return server_; }

  // Set during setup.
  void onConnection(std::function<void(const SocketPtr&)> h) { onConnection_ = std::move(h); }

  // Any thread: sends the event to every socket in the room, in this
  // process and, when rooms are shared, in the others.
  void emitToRoom(const std::string& room, const std::string& event, SioValue args = SioValue::array());
  // Any thread: the room's members in this process only (an emit relayed
  // from another process).
  void emitToLocalRoom(const std::string& room, const std::string& event, SioValue args);
  std::size_t roomSize(const std::string& room);

  // Internal.
  void connected(const SocketPtr& s);
  void join(SioSocket& s, const std::string& room);
  void leave(SioSocket& s, const std::string& room);
  void leaveAll(SioSocket& s);
  std::shared_ptr<const std::vector<EioPacket>> encodeEvent(const std::string& event, SioValue args);

 private:
  SioServer& server_;
  std::string name_;
  std::function<void(const SocketPtr&)> onConnection_;
  friend class SioServer;
  RoomRelay relay_;  // set before serving, read-only afterwards
  std::mutex roomsMutex_;
  std::unordered_map<std::string, std::unordered_map<SioSocket*, std::weak_ptr<SioSocket>>> rooms_;
};

struct SioOptions {
  Millis connectTimeout{45000};  // a client that joins no namespace in this time is closed
  // Binary parts one packet may announce, and their bytes in all: a packet
  // past either is a parse error (the connection is closed).
  std::size_t maxAttachments = 64;
  std::size_t maxAttachmentBytes = std::size_t(8) << 20;
  // Work of one socket waiting behind the one running (SioSocket::runInOrder),
  // in count and in the bytes its caller declared: past either the
  // connection is closed.
  std::size_t maxPendingEvents = 100;
  std::size_t maxPendingEventBytes = std::size_t(4) << 20;
};

class SioServer {
 public:
  SioServer(EngineServer& engine, SioOptions options = {});
  SioServer(const SioServer&) = delete;
  SioServer& operator=(const SioServer&) = delete;

  EngineServer& engine() { return engine_; }
  const SioOptions& options() const { return options_; }
  // Setup only: the namespace of that name, created on first use.
  SioNamespace& of(const std::string& name);
  // Serving: the namespace or nullptr.
  SioNamespace* find(const std::string& name);
  // Setup only, after the namespaces exist: every room emit of every
  // namespace is also handed to relay.
  void setRoomRelay(const RoomRelay& relay);

 private:
  EngineServer& engine_;
  SioOptions options_;
  std::unordered_map<std::string, std::unique_ptr<SioNamespace>> namespaces_;
};

// Sockets whose events' work (SioSocket::runInOrder) is under way, in the
// whole process; a closed connection's running work counts until it ends.
std::size_t runningEventJobs();

// Engine.IO packets for one encoded Socket.IO packet: the text, then its binary parts.
std::vector<EioPacket> toEnginePackets(EncodedSio encoded);

}  // namespace velmio::rt
