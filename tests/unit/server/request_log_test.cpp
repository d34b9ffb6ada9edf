/*
 * Checks formatDuration and redactTarget on literal inputs, then formatRequestLine on a Request
 * filled in by hand. One expected string there covers field order, redaction and the duration
 * together.
 */
#include <gtest/gtest.h>

#include "core/request_log.hpp"

using namespace std::chrono;

namespace {

TEST(RequestLog, DurationsReadLikeElapsedTimes) {
  // A unit changes as the value grows: 999 ns stays whole, 52300 ns becomes 52.3 microseconds, and
  // 62.5 s splits into 1m2.5s.
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(52300), "52.3\u00b5s"},
      {nanoseconds(1234567), "1.234567ms"},
      {nanoseconds(1200000), "1.2ms"},
      {milliseconds(2500), "2.5s"},
      {seconds(62) + milliseconds(500), "1m2.5s"},
      {hours(1) + seconds(5), "1h0m5s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(velmio::formatDuration(d), text);
}

TEST(RequestLog, TokenValuesAreRedacted) {
  EXPECT_EQ(velmio::redactTarget("/socket.io/?EIO=4&token=abc.def&userId=1"),
            "/socket.io/?EIO=4&token=REDACTED&userId=1");
  EXPECT_EQ(velmio::redactTarget("/x?token=a&token=b"), "/x?token=REDACTED&token=REDACTED");
  // The parameter name must match whole; ending in token is not enough.
  EXPECT_EQ(velmio::redactTarget("/x?mytoken=a"), "/x?mytoken=a");
  EXPECT_EQ(velmio::redactTarget("/health"), "/health");
}

TEST(RequestLog, LineFormat) {
  velmio::Request req;
  req.method = "GET";
  req.host = "localhost:4000";
  req.target = "/health?token=secret";
  req.version = "HTTP/1.1";
  req.peer = "127.0.0.1:5555";
  EXPECT_EQ(velmio::formatRequestLine(req, 200, 44, microseconds(1500), false),
            "\"GET http://localhost:4000/health?token=REDACTED HTTP/1.1\" from 127.0.0.1:5555 - 200 44B in 1.5ms");
  // Status 0 prints as 000, which keeps the field three digits wide.
  EXPECT_EQ(velmio::formatRequestLine(req, 0, 0, microseconds(1), false).find(" - 000 0B in 1\u00b5s") !=
                std::string::npos,
            true);
  // With the last argument true, the status is wrapped in a colour code and a reset.
  std::string colored = velmio::formatRequestLine(req, 404, 19, microseconds(1), true);
  EXPECT_NE(colored.find("\033[33;1m404\033[0m"), std::string::npos);
}

}  // namespace
