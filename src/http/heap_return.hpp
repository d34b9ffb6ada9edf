#pragma once
// Gives freed heap pages back to the system after many connections end.
//
// Thousands of connections that end together (clients that all lost their
// network) free their memory in small pieces spread over the heaps of every
// I/O thread; the allocator keeps those pages unless asked to give them back.
#include <utility>

#include <boost/asio/any_io_executor.hpp>

namespace velmio {

namespace asio = boost::asio;

// Starts watching: the returns run on this executor's loop. Before it is
// called, noteConnectionEnded() only counts.
void startHeapReturn(asio::any_io_executor loop);

// A connection or realtime session has ended and freed what it held. Safe
// from any thread.
void noteConnectionEnded();

}  // namespace velmio
