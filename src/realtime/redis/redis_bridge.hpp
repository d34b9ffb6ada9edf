#pragma once
// Shares the realtime rooms of several service processes through Redis
// pub/sub: every room emit is published once on the room channel, and each
// process delivers what the others published to its own room members.
#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>

namespace velmio {

namespace rt {
class SioServer;
}

// Starts sharing the rooms of sio (set up, not yet serving) with the other
// processes on the Redis of redisUrl: connects in the background on a strand
// of io, which drives the Redis sockets, and relays sio's room emits. Redis being
// unreachable never stops the process: local delivery goes on, a log line
// says cross-process delivery is paused, the connection is retried with
// backoff and a line says when it is back. Emits made meanwhile are not
// queued: they reach only this process's members. Returns false (after a
// log line) when the URL cannot be read.
bool startRedisRooms(boost::asio::io_context& io, rt::SioServer& sio, const std::string& redisUrl);

// The process is stopping: sends what was published, closes the Redis
// connections and connects no more; done runs once they are closed (at once
// when rooms are not shared), on the bridge's strand.
void stopRedisRooms(std::function<void()> done);

}  // namespace velmio
