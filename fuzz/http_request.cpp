// Requests as the server reads them off a connection: the HTTP parser with
// the server's limits, a fresh parser per request, pipelined requests read
// from the bytes left over by the one before.
//
// Properties: nothing in the bytes makes the parser throw; a connection whose
// first head is complete within the head limit is answered (the request is
// read, or refused with a 4xx reply); the outcome does not depend on how the
// bytes are split across reads; a request that is read has a sane head (no
// line breaks where the service copies text into logs and replies) and
// exactly its declared body; written out again, it reads back the same.
// Library assertions stay on here; they go through the service's own
// handler (src/base/boost_assert.cpp), which lets through only the one
// Boost 1.74's chunk parser makes on a final chunk read in pieces.
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "check.hpp"
#include "http/http_request_parse.hpp"

namespace http = boost::beast::http;

namespace {

// The server's body limit.
constexpr std::size_t kBodyLimit = 10 * 1024 * 1024;

// What the client sees for one request: the request handed to the routes
// (status 0), a refusal's status, or the connection closed without a word (-1).
struct Outcome {
  int status = 0;
  std::string method, target, body;
  unsigned version = 0;
  bool keepAlive = false, chunked = false;
  std::vector<std::pair<std::string, std::string>> fields;
  bool operator==(const Outcome&) const = default;
};

Outcome describe(const velmio::RequestParser& parser) {
  const auto& req = parser.get();
  Outcome o;
  o.chunked = parser.chunked();
  o.method = std::string(req.method_string());
  o.target = std::string(req.target());
  o.version = req.version();
  o.keepAlive = req.keep_alive();
  o.body = req.body();
  for (const auto& f : req) o.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return o;
}

// Reads every request of a connection whose bytes arrive in pieces of the
// given sizes (cycled; 0 means everything at once), as the server's loop does.
std::vector<Outcome> readConnection(std::string_view bytes, const std::vector<std::size_t>& pieces,
                                   bool* ranOut = nullptr) {
  std::vector<Outcome> out;
  boost::beast::flat_buffer buffer(velmio::requestBufferLimit());
  std::size_t sent = 0, next = 0;
  // Reads as the server does: never past the buffer's limit.
  auto receive = [&]() -> boost::system::error_code {
    if (sent == bytes.size()) return http::error::end_of_stream;
    const std::size_t room = buffer.max_size() - buffer.size();
    if (room == 0) return http::error::buffer_overflow;
    std::size_t n = pieces.empty() ? bytes.size() : pieces[next++ % pieces.size()];
    n = std::min({n == 0 ? bytes.size() : n, bytes.size() - sent, room});
    auto dst = buffer.prepare(n);
    std::memcpy(dst.data(), bytes.data() + sent, n);
    buffer.commit(n);
    sent += n;
    return {};
  };
  for (;;) {
    velmio::RequestParser parser;
    velmio::limitRequest(parser, kBodyLimit);
    boost::system::error_code ec;
    while (!parser.is_done()) {
      const bool hadHead = parser.is_header_done();
      ec = velmio::feedParser(parser, buffer);
      if (ec || parser.is_done()) break;
      if (!hadHead && parser.is_header_done()) continue;  // the body may be buffered already
      ec = receive();
      if (ec) break;
    }
    if (ec) {
      if (ranOut) *ranOut = ec == http::error::end_of_stream;
      const velmio::ReadFailure failure = velmio::readFailureOf(ec, parser);
      const velmio::Refusal* refusal = velmio::refusalFor(failure);
      // The server answers only a connection that sent something.
      if (!refusal || (failure == velmio::ReadFailure::Malformed && !parser.got_some())) return out;
      Outcome o;
      o.status = refusal->status;
      out.push_back(std::move(o));
      return out;
    }
    out.push_back(describe(parser));
    if (!parser.get().keep_alive()) return out;
  }
}

// Outcomes alike, except that a head past its limit may be refused as too
// large or as malformed, depending on whether the parser met the bad byte
// before the limit: the parser waits for a whole head before it reads one it
// has seen in pieces.
// The parser's own check of the head limit is exact to a few bytes only, and
// where within those it falls depends on the split too: so for a connection
// long enough to hold a head at the limit, a 431 may also stand where the
// other split read the request or ended the connection.
bool sameAnswers(const std::vector<Outcome>& a, const std::vector<Outcome>& b, bool headAtLimit) {
  auto refusedHead = [](const Outcome& o) { return o.status == 400 || o.status == 431; };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i] || (refusedHead(a[i]) && refusedHead(b[i]))) continue;
    return headAtLimit && (a[i].status == 431 || b[i].status == 431);
  }
  if (a.size() == b.size()) return true;
  // One split refused at the limit a head that the other never completed.
  return headAtLimit && (a.size() > b.size() ? a[n] : b[n]).status == 431;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void checkRequest(const Outcome& o) {
  FUZZ_CHECK(!o.method.empty() && !o.target.empty());
  FUZZ_CHECK(!hasLineBreak(o.method) && !hasLineBreak(o.target));
  FUZZ_CHECK(o.version == 10 || o.version == 11);
  FUZZ_CHECK(o.body.size() <= kBodyLimit);
  for (const auto& [name, value] : o.fields) {
    FUZZ_CHECK(!name.empty() && !hasLineBreak(name) && !hasLineBreak(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmio::fuzz::Input in(data, size);
  std::vector<std::size_t> pieces;
  for (std::size_t n = in.byte() % 8; n > 0; --n) pieces.push_back(1 + in.byte() % 64);
  const std::string_view bytes = in.rest();

  bool ranOut = false;
  const auto whole = readConnection(bytes, {}, &ranOut);
  const bool headAtLimit = bytes.size() + 64 >= velmio::kHeadLimit;
  // Every answer is the request itself or a 4xx refusal, and a connection
  // whose first head is complete within the limit is answered unless its
  // bytes ran out before the body's end.
  for (const auto& o : whole) FUZZ_CHECK(o.status == 0 || (o.status >= 400 && o.status < 500));
  const auto headEnd = bytes.find("\r\n\r\n");
  if (headEnd != std::string_view::npos && headEnd + 4 <= velmio::kHeadLimit) FUZZ_CHECK(!whole.empty() || ranOut);
  FUZZ_CHECK(sameAnswers(readConnection(bytes, pieces), whole, headAtLimit));
  FUZZ_CHECK(sameAnswers(readConnection(bytes, {1}), whole, headAtLimit));

  for (const auto& o : whole) {
    if (o.status != 0) continue;
    checkRequest(o);
    // Written out again with the same head and framing, the request reads
    // back alike.
    std::ostringstream text;
    text << o.method << ' ' << o.target << " HTTP/" << o.version / 10 << '.' << o.version % 10 << "\r\n";
    for (const auto& [name, value] : o.fields) text << name << ": " << value << "\r\n";
    text << "\r\n";
    if (o.chunked) {
      if (!o.body.empty()) text << std::hex << o.body.size() << "\r\n" << o.body << "\r\n";
      text << "0\r\n\r\n";
    } else {
      text << o.body;
    }
    const auto reread = readConnection(text.str(), {});
    FUZZ_CHECK(!reread.empty());
    if (headAtLimit && reread.front().status == 431) continue;  // written out, it may be a few bytes longer
    FUZZ_CHECK(reread.front() == o);
  }
  return 0;
}
