/*
 * Checks the text of request log lines: how a duration prints, which query values are hidden and
 * how client fields are escaped. The first two tests call formatDuration and redactTarget alone.
 * The other two go through formatRequestLine, where the same rules show up inside a whole line.
 */
#include <gtest/gtest.h>

#include "routing/request_log.hpp"

using namespace std::chrono;

namespace {

TEST(RequestLog, DurationsReadLikeElapsedTimes) {
  // Fractions lose their trailing zeros, so 1200000 ns is 1.2ms. From a minute up the units are
  // split, and a zero in the middle is still printed, as in 1h0m5s.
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

TEST(RequestLog, TokenAndSessionIdValuesAreRedacted) {
  // A name must match whole and in the same case, so mytoken, sids and Sid keep their values. A
  // bare sid without an equals sign stays as it is, while sid= with nothing after it still gains
  // REDACTED.
  const std::pair<const char*, const char*> cases[] = {
      {"/socket.io/?EIO=4&token=abc.def&userId=1", "/socket.io/?EIO=4&token=REDACTED&userId=1"},
      {"/x?token=a&token=b", "/x?token=REDACTED&token=REDACTED"},
      {"/socket.io/?EIO=4&transport=polling&sid=Zk3x9", "/socket.io/?EIO=4&transport=polling&sid=REDACTED"},
      {"/socket.io/?sid=Zk3x9&EIO=4", "/socket.io/?sid=REDACTED&EIO=4"},
      // Names as the query reader decodes them.
      {"/socket.io/?EIO=4&%73id=Zk3x9&%74oken=t", "/socket.io/?EIO=4&%73id=REDACTED&%74oken=REDACTED"},
      {"/x?sid=", "/x?sid=REDACTED"},
      {"/x?mytoken=a&sids=b&Sid=c&sid", "/x?mytoken=a&sids=b&Sid=c&sid"},
      {"/health", "/health"},
  };
  for (const auto& [target, logged] : cases) EXPECT_EQ(velmio::redactTarget(target), logged) << target;
}

// What a client puts in the host, target or method stays inside its field:
// no line break of any kind, no closing quote.
TEST(RequestLog, ClientFieldsCannotForgeALine) {
  velmio::Request req;
  req.method = "GET";
  req.host = "admin.velmio/admin/users/delete HTTP/1.1\" from 10.0.0.7:4410 - 200 80B in 2ms\u2028x";
  req.target = "/a\u0085b\r\nc\\d\u2029";
  req.version = "HTTP/1.1";
  req.peer = "127.0.0.1:5555";
  // The backslash in the target is doubled, so a client's own backslash can't pass for the start
  // of an escape.
  EXPECT_EQ(velmio::formatRequestLine(req, 200, 2, microseconds(3), false),
            "\"GET http://admin.velmio/admin/users/delete HTTP/1.1\\\" from 10.0.0.7:4410 - 200 80B in "
            "2ms\\u2028x/a\\u0085b\\r\\nc\\\\d\\u2029 HTTP/1.1\" from 127.0.0.1:5555 - 200 2B in 3\u00b5s");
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
  // A status of 0 is padded to three digits.
  EXPECT_EQ(velmio::formatRequestLine(req, 0, 0, microseconds(1), false).find(" - 000 0B in 1\u00b5s") !=
                std::string::npos,
            true);
  // The last argument turns on terminal colour codes around the status.
  std::string colored = velmio::formatRequestLine(req, 404, 19, microseconds(1), true);
  EXPECT_NE(colored.find("\033[33;1m404\033[0m"), std::string::npos);
}

}  // namespace
