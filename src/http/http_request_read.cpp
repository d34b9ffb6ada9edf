#include "http/http_request_read.hpp"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

namespace velmio {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = SocketDeadline::Clock;

constexpr std::size_t kReadSize = 65536;
// What a body takes of the budget before its first byte.
constexpr std::size_t kFirstStep = 8192;

// Reads at most limit bytes more into the connection's buffer.
asio::awaitable<error_code> readMore(RequestReader& r, std::size_t limit = kReadSize) {
  const std::size_t room = r.buffer.max_size() - r.buffer.size();
  if (room == 0) co_return http::error::buffer_overflow;
  error_code ec;
  std::size_t n = co_await r.socket.async_read_some(r.buffer.prepare(std::min(std::min(room, limit), kReadSize)),
                                                    asio::redirect_error(asio::use_awaitable, ec));
  r.buffer.commit(n);
  co_return ec;
}

}  // namespace

asio::awaitable<ReadFailure> readRequestHead(RequestReader& r, RequestParser& parser) {
  for (;;) {
    if (auto ec = feedParser(parser, r.buffer)) co_return readFailureOf(ec, parser);
    if (parser.is_header_done()) co_return ReadFailure::None;
    if (auto ec = co_await readMore(r)) co_return readFailureOf(ec, parser);
  }
}

asio::awaitable<ReadFailure> readRequestBody(RequestReader& r, RequestParser& parser, BodyBudget::Lease& lease) {
  const HttpLimits& limits = r.limits;
  // A body takes room in the budget as its bytes arrive, whether its length
  // is declared or it comes in chunks: a first step of kFirstStep, then
  // doubling up to its declared length (or the body limit). A client that
  // declares megabytes and sends nothing holds no more than the first step,
  // and not for long: the first byte must come within its own deadline.
  const auto declared = parser.content_length();
  const std::size_t ceiling = static_cast<std::size_t>(
      std::min<std::uint64_t>({declared.value_or(UINT64_MAX), std::uint64_t(r.bodyLimit), r.budget.capacity()}));
  const auto start = Clock::now();
  Clock::duration waited{};
  for (;;) {
    // Room first: the parser stores the body as soon as it is fed.
    const std::size_t received = parser.get().body().size() + r.buffer.size();
    const std::size_t step = std::min(kReadSize, std::max(kFirstStep, received));
    if (lease.bytes() < ceiling && received + step > lease.bytes()) {
      const std::size_t target = std::min(ceiling, std::max(received + step, 2 * lease.bytes()));
      const auto asked = Clock::now();
      auto op = r.budget.acquire(target - lease.bytes(), asked + limits.bodyBudgetWait);
      BodyBudget::Lease more = co_await std::move(op);
      if (!more.held()) co_return ReadFailure::BudgetBusy;
      lease.add(std::move(more));
      waited += Clock::now() - asked;
    }
    if (auto ec = feedParser(parser, r.buffer)) co_return readFailureOf(ec, parser);
    if (parser.is_done()) co_return ReadFailure::None;
    // Nothing yet: the first byte has its own, shorter deadline. Then silence
    // ends the body after the body timeout; past that grace the body must
    // average the minimum rate.
    const bool begun = received > 0;
    const auto firstDeadline = start + waited + limits.bodyFirstByteTimeout;
    const auto rateDeadline = start + waited + limits.bodyTimeout +
                              std::chrono::milliseconds(received * 1000 / std::max<std::size_t>(1, limits.bodyMinRate));
    const auto quietDeadline = Clock::now() + limits.bodyTimeout;
    r.deadline.expireAt(begun ? std::min(quietDeadline, rateDeadline) : std::min(quietDeadline, firstDeadline));
    // Until the body has all the room it may take, a read takes no more than
    // the room it holds.
    const std::size_t limit = lease.bytes() < ceiling ? lease.bytes() - received : kReadSize;
    if (auto ec = co_await readMore(r, limit)) {
      if (ec == asio::error::operation_aborted && !begun) co_return ReadFailure::BodyNotStarted;
      // Silence closes without a word, as a head that never completes does;
      // a sender cut by the rate well before silence would have closed it is
      // told why.
      if (ec == asio::error::operation_aborted && begun && rateDeadline < quietDeadline - limits.bodyTimeout / 2)
        co_return ReadFailure::BodyTooSlow;
      co_return readFailureOf(ec, parser);
    }
  }
}

}  // namespace velmio
