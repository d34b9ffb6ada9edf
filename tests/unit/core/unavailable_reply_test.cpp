// The reply to a request whose statements the database refused while its
// primary was away: which replies stand, which become 503 and with which
// text, and when a warning names the request for an operator.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/reply.hpp"
#include "core/unavailable_reply.hpp"

namespace velmio {
namespace {

TEST(UnavailableReply, A2xxStandsOnlyOnACommittedWriteAndUnsureOutcomesAreLoggedWithTheRequest) {
  struct Case {
    const char* name;
    db::RefusalsSeen seen;
    int handlerStatus;
    int wantStatus;
    std::string_view wantText;  // empty: the handler's reply untouched
    const char* wantLog;        // nullptr: nothing logged
  };
  const Case cases[] = {
      {"nothing refused", {false, false, false}, 500, 500, "", nullptr},
      {"a failed statement", {true, false, false}, 500, 503, kDatabaseUnavailableText, nullptr},
      {"a row it could not look up", {true, false, false}, 404, 503, kDatabaseUnavailableText, nullptr},
      {"a read left empty", {true, false, false}, 200, 503, kDatabaseUnavailableText, nullptr},
      {"a secondary write", {true, false, true}, 201, 201, "", nullptr},
      {"an answer lost", {true, true, false}, 500, 503, kWriteUnconfirmedText,
       "warning: a write's answer was lost with its database connection; it may have committed: "
       "POST /bookings from 10.0.0.5, request id r-42; answered 503"},
      {"a secondary answer lost", {true, true, true}, 201, 201, "",
       "warning: a write's answer was lost with its database connection; it may have committed: "
       "POST /bookings from 10.0.0.5, request id r-42; answered 201"},
      {"refused after a commit", {true, false, true}, 500, 503, kWriteUnconfirmedText,
       "warning: the database could not run a statement after writes of the same request had committed: "
       "POST /bookings from 10.0.0.5, request id r-42; answered 503"},
  };
  Request req;
  req.method = "POST";
  req.path = "/bookings";
  req.client = "10.0.0.5";
  req.headers = {{"X-Request-Id", "r-42"}};
  for (const auto& c : cases) {
    Reply reply = writeError(c.handlerStatus, "Erro: FATAL: terminating connection");
    const std::string before = reply.body;
    ::testing::internal::CaptureStderr();
    answerRefusals(reply, c.seen, req);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, c.wantStatus) << c.name;
    if (c.wantText.empty()) {
      EXPECT_EQ(reply.body, before) << c.name;
    } else {
      EXPECT_EQ(reply.body, writeError(503, c.wantText).body) << c.name;
      const std::string* retry = reply.findHeader("Retry-After");
      ASSERT_NE(retry, nullptr) << c.name;
      EXPECT_EQ(*retry, "1") << c.name;
    }
    if (c.wantLog) EXPECT_NE(log.find(c.wantLog), std::string::npos) << c.name << ": " << log;
    else EXPECT_EQ(log, "") << c.name;
  }
}

}  // namespace
}  // namespace velmio
