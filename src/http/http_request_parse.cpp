/*
 * Feeds buffered bytes to a request parser and turns whatever stops it into a failure, then a
 * refusal. The head and body readers loop over feedParser, reading from the socket when it returns
 * without an error and the parser is not yet finished. An error goes through readFailureOf, and
 * refusalFor finds the reply for that failure.
 */
#include "http/http_request_parse.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

namespace velmio {
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// None and PeerGone have no row, so they get no reply. The two 408 rows differ only in the counter
// they raise.
constexpr Refusal kRefusals[] = {
    {ReadFailure::Malformed, 400, nullptr, 1, HttpRefusal::Malformed},
    {ReadFailure::HeadTooLarge, 431, "Cabecalho da requisicao muito grande", 1, HttpRefusal::HeadTooLarge},
    {ReadFailure::BodyTooLarge, 413, "Corpo da requisicao muito grande", 2, HttpRefusal::BodyTooLarge},
    {ReadFailure::BodyTooSlow, 408, "Corpo da requisicao recebido devagar demais", 1, HttpRefusal::BodyTooSlow},
    {ReadFailure::BodyNotStarted, 408, "Corpo da requisicao recebido devagar demais", 1, HttpRefusal::BodyFirstByte},
    {ReadFailure::BudgetBusy, 503, "Servidor ocupado, tente novamente em instantes", 2, HttpRefusal::BodyBudget},
};

}  // namespace

// By default 2 * 65535 + 1 = 131071 bytes.
std::size_t requestBufferLimit(std::size_t headLimit) { return 2 * std::min(headLimit, kHeadLimit) + 1; }

ReadFailure readFailureOf(const error_code& ec, const RequestParser& parser) {
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof)
    return parser.got_some() ? ReadFailure::Malformed : ReadFailure::PeerGone;
  // An expired deadline also shows up as an aborted read; readRequestBody sorts out its own
  // timeouts before calling here.
  if (ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted)
    return ReadFailure::PeerGone;
  if (ec == http::error::header_limit) return ReadFailure::HeadTooLarge;
  if (ec == http::error::body_limit) return ReadFailure::BodyTooLarge;
  // A full buffer: a head, chunk-size line or trailer longer than a head may be.
  if (ec == http::error::buffer_overflow)
    return parser.is_header_done() ? ReadFailure::Malformed : ReadFailure::HeadTooLarge;
  return ReadFailure::Malformed;
}

void limitRequest(RequestParser& parser, std::size_t bodyLimit, std::size_t headLimit) {
  parser.header_limit(static_cast<std::uint32_t>(std::min(headLimit, kHeadLimit)));
  parser.body_limit(bodyLimit);
}

const Refusal* refusalFor(ReadFailure failure) {
  for (const auto& r : kRefusals)
    if (r.failure == failure) return &r;
  return nullptr;
}

// The parser's field container throws for a field of 64 KiB or more, which
// only a trailer can reach past the head limit.
error_code feedParser(RequestParser& parser, boost::beast::flat_buffer& buffer) {
  error_code ec;
  // Taken before the loop, so the call that completes the head stops there and body bytes stay
  // buffered until budget room is held.
  const bool wantHead = !parser.is_header_done();
  while (buffer.size() > 0 && !parser.is_done()) {
    std::size_t used = 0;
    try {
      used = parser.put(buffer.data(), ec);
    } catch (const std::length_error&) {
      return http::error::header_limit;
    }
    // Consumed before the error check: need_more can follow bytes already parsed.
    buffer.consume(used);
    if (ec == http::error::need_more) return {};
    if (ec) return ec;
    if (wantHead && parser.is_header_done()) return {};
    // No progress and no error would otherwise loop forever.
    if (used == 0) return {};
  }
  return {};
}

}  // namespace velmio
