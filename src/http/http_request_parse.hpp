#pragma once
// One request off a connection's bytes: the parser with the server's limits,
// fed from the connection's buffer, and what the client is told when the
// request cannot be read. No I/O here; the connection's reads are in
// http_request_read.
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>

#include "base/event_counters.hpp"
#include "http/http_growing_body.hpp"
#include "http/http_limits.hpp"

namespace velmio {

using RequestParser = boost::beast::http::request_parser<GrowingStringBody>;

// Why a request could not be read in full.
enum class ReadFailure {
  None,
  PeerGone,      // closed, reset, or silent past a timeout: nobody to answer
  Malformed,     // not HTTP/1.1 as the parser reads it
  HeadTooLarge,  // the head, or a trailer field, past the head limit
  BodyTooLarge,  // past the body limit
  BodyTooSlow,   // below the minimum rate
  BodyNotStarted,  // no byte of the body within the first-byte timeout
  BudgetBusy,    // no room in the body budget within its wait
};

// The reply to a request that could not be read, and how much of the rest
// of what the client sends is read and dropped before closing.
struct Refusal {
  ReadFailure failure;
  int status;
  const char* message;       // nullptr: the plain-text 400 of a request that is not HTTP
  std::size_t lingerLimits;  // in body limits
  HttpRefusal cause;         // counted on the metrics page
};

// The refusal for a failure; nullptr when there is nobody to answer.
const Refusal* refusalFor(ReadFailure failure);

// A fresh parser's limits: the head limit (at most kHeadLimit) and the body limit.
void limitRequest(RequestParser& parser, std::size_t bodyLimit, std::size_t headLimit = kHeadLimit);

// The most a connection buffers ahead of the parser: a whole head, and a
// chunk-size line or trailer no longer than a head.
std::size_t requestBufferLimit(std::size_t headLimit = kHeadLimit);

// Hands the buffered bytes to the parser until it has the head (or the whole
// message, once the head is done) or needs more bytes. Never throws for what
// the bytes hold: a field too long for the parser's container is a head past
// its limit.
boost::system::error_code feedParser(RequestParser& parser, boost::beast::flat_buffer& buffer);

// A read's error as a failure. The end of the client's bytes is the peer
// gone before a request began, and a request cut short after.
ReadFailure readFailureOf(const boost::system::error_code& ec, const RequestParser& parser);

}  // namespace velmio
