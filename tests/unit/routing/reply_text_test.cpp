/*
 * Pins the exact bytes appendReplyText gives for a reply, and the shape of the string from
 * httpDateNow. A table pairs each reply, protocol version and keep-alive flag with its full text,
 * so a change in header order, spacing or line ends fails a case. The date is passed in as the
 * literal D, which keeps the expected bytes independent of the clock.
 */
#include <gtest/gtest.h>

#include "routing/reply_text.hpp"

namespace {

using velmio::Reply;

Reply reply(int status, velmio::HeaderList headers, std::string body) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(ReplyText, BytesOnTheWire) {
  struct Case {
    const char* what;
    Reply reply;
    // Both version digits as one number: 11 is written as HTTP/1.1 and 10 as HTTP/1.0.
    unsigned version;
    bool keepAlive;
    const char* bytes;
  };
  // A Connection header is expected only where keepAlive departs from the version's default: 11
  // with false gives close, 10 with true gives keep-alive.
  const Case cases[] = {
      {"headers in order, then Date and Content-Length",
       reply(200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}}, "{}"), 11, true,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
       "Date: D\r\nContent-Length: 2\r\n\r\n{}"},
      {"repeated headers stay repeated", reply(405, {{"Allow", "GET"}, {"Allow", "POST"}}, ""), 11, true,
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nAllow: POST\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"closing an HTTP/1.1 connection", reply(404, {}, "x"), 11, false,
       "HTTP/1.1 404 Not Found\r\nDate: D\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx"},
      {"HTTP/1.0 keeping the connection", reply(413, {}, ""), 10, true,
       "HTTP/1.0 413 Payload Too Large\r\nDate: D\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.0 closing is the default", reply(500, {}, ""), 10, false,
       "HTTP/1.0 500 Internal Server Error\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"framing headers belong to the server",
       reply(201, {{"content-length", "99"}, {"Date", "x"}, {"Connection", "upgrade"}, {"X-A", "1"}}, "ab"), 11,
       true, "HTTP/1.1 201 Created\r\nX-A: 1\r\nDate: D\r\nContent-Length: 2\r\n\r\nab"},
      {"204 carries no body", reply(204, {}, "dropped"), 11, true, "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n"},
      {"304 carries no body", reply(304, {}, ""), 11, true, "HTTP/1.1 304 Not Modified\r\nDate: D\r\n\r\n"},
      {"101 carries no body", reply(101, {{"Upgrade", "websocket"}}, ""), 11, true,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nDate: D\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // The prefix proves that the text is appended; a call that cleared the string would lose it.
    std::string out = "kept|";
    velmio::appendReplyText(out, c.reply, c.version, c.keepAlive, "D");
    EXPECT_EQ(out, std::string("kept|") + c.bytes) << c.what;
  }
}

TEST(ReplyText, DateHeaderForm) {
  std::string_view date = velmio::httpDateNow();
  // "Tue, 15 Dec 2026 05:04:06 GMT"
  ASSERT_EQ(date.size(), 29u) << date;
  // The size assertion must come first, as substr throws when its start lies past the end.
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_EQ(date.substr(25), " GMT");
}

}  // namespace
