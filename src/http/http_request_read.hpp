#pragma once
// Reads one request from a connection: the head within the head limit, then
// the body, which takes its share of the body budget as its bytes arrive,
// must begin within the first-byte timeout and keep arriving at the minimum
// rate. The parser is fed here, inside the
// connection's coroutine, so nothing it throws can escape into the event loop.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

// Before any read through it is instantiated (it specialises an Asio class).
#include "http/drained_read.hpp"

#include "http/http_body_budget.hpp"
#include "http/http_deadline.hpp"
#include "http/http_limits.hpp"
#include "http/http_request_parse.hpp"

namespace velmio {

// What the reads of one connection share.
struct RequestReader {
  DrainAwareSocket& socket;
  boost::beast::flat_buffer& buffer;  // made with requestBufferLimit(limits.headLimit)
  SocketDeadline& deadline;
  BodyBudget& budget;
  const HttpLimits& limits;
  std::size_t bodyLimit;  // the parser's body limit
};

// Reads until the parser has the head (the caller sets the head's deadline).
boost::asio::awaitable<ReadFailure> readRequestHead(RequestReader& r, RequestParser& parser);

// Reads the rest of the body; lease holds the budget the body took.
boost::asio::awaitable<ReadFailure> readRequestBody(RequestReader& r, RequestParser& parser,
                                                    BodyBudget::Lease& lease);

}  // namespace velmio
