#pragma once
// Shares the realtime rooms of several service processes through Redis
// pub/sub: every room emit is published once on the room channel, and each
// process delivers what the others published to its own room members.
#include <boost/asio/io_context.hpp>
#include <string>

namespace velmio {

// Starts sharing when REDIS_URL is set: connects in the background on io
// (the loop's one thread drives the Redis sockets) and relays the room emits
// of the realtime server, which must be set up already. Redis being
// unreachable never stops the process: local delivery goes on, a log line
// says cross-process delivery is paused, the connection is retried with
// backoff and a line says when it is back. Emits made meanwhile are not
// queued: they reach only this process's members. Returns false (after a
// log line) when the URL cannot be read.
bool startRedisRooms(boost::asio::io_context& io, const std::string& redisUrl);

}  // namespace velmio
