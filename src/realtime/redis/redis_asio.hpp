#pragma once
// Drives a hiredis asynchronous context from an Asio event loop: the
// context's socket is watched by a stream_descriptor and hiredis's
// read/write hooks arm and disarm the waits. No thread of its own, nothing
// blocks: the context must only be used on the thread that runs the loop.
#include <boost/asio/any_io_executor.hpp>

struct redisAsyncContext;

namespace velmio::rt {

// Hooks ac into the loop of ex. The watcher lives until hiredis frees the
// context (its cleanup hook). False when ac cannot be attached (it is left
// to the caller to free).
bool attachRedisToAsio(redisAsyncContext* ac, const boost::asio::any_io_executor& ex);

}  // namespace velmio::rt
