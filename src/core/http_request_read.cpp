#include "core/http_request_read.hpp"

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

asio::awaitable<error_code> readMore(RequestReader& r) {
  const std::size_t room = r.buffer.max_size() - r.buffer.size();
  if (room == 0) co_return http::error::buffer_overflow;
  error_code ec;
  std::size_t n = co_await r.socket.async_read_some(r.buffer.prepare(std::min(room, kReadSize)),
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
  // A body of declared length takes all of it before its first byte is read,
  // so every body admitted can finish. One sent in chunks has no length to
  // take: it takes room as its bytes arrive, in doubling steps up to the body
  // limit, so a chunked sender holds no more than it has really sent.
  const auto declared = parser.content_length();
  const std::size_t ceiling = static_cast<std::size_t>(
      std::min<std::uint64_t>({declared.value_or(UINT64_MAX), std::uint64_t(r.bodyLimit), r.budget.capacity()}));
  const auto start = Clock::now();
  Clock::duration waited{};
  for (;;) {
    // Room first: the parser stores (and, for a declared length, reserves)
    // the body as soon as it is fed.
    const std::size_t received = parser.get().body().size() + r.buffer.size();
    const std::size_t want = received + kReadSize;
    if (want > lease.bytes() && lease.bytes() < ceiling) {
      const std::size_t target = declared ? ceiling : std::min(ceiling, std::max(want, 2 * lease.bytes()));
      const auto asked = Clock::now();
      auto op = r.budget.acquire(target - lease.bytes(), asked + limits.bodyBudgetWait);
      BodyBudget::Lease more = co_await std::move(op);
      if (!more.held()) co_return ReadFailure::BudgetBusy;
      lease.add(std::move(more));
      waited += Clock::now() - asked;
    }
    if (auto ec = feedParser(parser, r.buffer)) co_return readFailureOf(ec, parser);
    if (parser.is_done()) co_return ReadFailure::None;
    // Silence ends the body after the body timeout; past that grace the body
    // must average the minimum rate.
    const auto rateDeadline = start + waited + limits.bodyTimeout +
                              std::chrono::milliseconds(received * 1000 / std::max<std::size_t>(1, limits.bodyMinRate));
    const auto quietDeadline = Clock::now() + limits.bodyTimeout;
    r.deadline.expireAt(std::min(quietDeadline, rateDeadline));
    if (auto ec = co_await readMore(r)) {
      // Silence closes without a word, as a head that never completes does;
      // a sender cut by the rate well before silence would have closed it is
      // told why.
      if (ec == asio::error::operation_aborted && rateDeadline < quietDeadline - limits.bodyTimeout / 2)
        co_return ReadFailure::BodyTooSlow;
      co_return readFailureOf(ec, parser);
    }
  }
}

}  // namespace velmio
