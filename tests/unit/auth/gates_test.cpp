/*
 * Checks the gates that decide from a request's authorization header whether it may go on. The
 * tests sign tokens with the key held by the App, put them in a bare Request and call the gates
 * directly, with no server or database. A GateResult converts to true and carries the claims when
 * access is granted; otherwise it holds the reply to send, 401 when no valid token came and 403
 * when the token is valid but its holder may not do this.
 */
#include <gtest/gtest.h>

#include "auth/gates.hpp"
#include "auth/token.hpp"

namespace velmio {
namespace {

const std::string kKey = "gates-test-key";
// Compared as a whole with the reply body, so member order and the final newline count.
const std::string kNoToken = "{\"message\":\"Token invalido ou ausente.\",\"statusCode\":401}\n";

App makeApp() {
  App app;
  app.secret = std::make_shared<const std::string>(kKey);
  return app;
}

Request withAuth(const std::string& value) {
  Request req;
  // The name is in lower case here, while the dashboard test sends it capitalised, so the lookup
  // has to find both.
  req.headers.push_back({"authorization", value});
  return req;
}

std::string bearer(const std::string& sub, const std::string& role) {
  return "Bearer " + signToken(kKey, sub, sub + "@x.com", role).value();
}

TEST(Gates, UserIdFromRequest) {
  App app = makeApp();
  EXPECT_EQ(userIdFromReq(app, withAuth(bearer("user-a", "PASSENGER"))), "user-a");
  EXPECT_EQ(userIdFromReq(app, Request{}), std::nullopt);
  EXPECT_EQ(userIdFromReq(app, withAuth("Bearer nonsense")), std::nullopt);
  // The same kind of token is checked under a different key, so the refusal comes from the
  // signature alone.
  App other = makeApp();
  other.secret = std::make_shared<const std::string>("another-key");
  EXPECT_EQ(userIdFromReq(other, withAuth(bearer("user-a", "PASSENGER"))), std::nullopt);
}

// A user passes when the token's subject equals the named id, and an admin passes whatever is
// named. Two empty ids are equal as texts, yet must give 403, or a token without a subject would
// match a request that names nobody.
TEST(Gates, RequireSelf) {
  App app = makeApp();
  struct Case {
    const char* name;
    Request req;
    std::string named;
    int status;  // 0: allowed
  };
  const Case cases[] = {
      {"own id", withAuth(bearer("user-a", "DRIVER")), "user-a", 0},
      {"another user's id", withAuth(bearer("user-a", "DRIVER")), "user-b", 403},
      {"admin naming another user", withAuth(bearer("adm", "ADMIN")), "user-b", 0},
      {"admin naming nobody", withAuth(bearer("adm", "ADMIN")), "", 0},
      {"empty named id", withAuth(bearer("user-a", "PASSENGER")), "", 403},
      {"empty subject, empty named id", withAuth(bearer("", "PASSENGER")), "", 403},
      {"no token", Request{}, "user-a", 401},
      {"broken token", withAuth("Bearer x.y.z"), "user-a", 401},
  };
  for (const auto& c : cases) {
    GateResult g = requireSelf(app, c.req, c.named);
    EXPECT_EQ(static_cast<bool>(g), c.status == 0) << c.name;
    if (c.status == 0) {
      EXPECT_TRUE(g.claims) << c.name;
      continue;
    }
    EXPECT_EQ(g.reply.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(g.reply.body, kNoToken) << c.name;
    }
    if (c.status == 403) {
      EXPECT_EQ(g.reply.body, "{\"message\":\"Acesso negado.\",\"statusCode\":403}\n") << c.name;
    }
  }
}

TEST(Gates, SignedInAndOneOfTheParties) {
  App app = makeApp();
  struct Case {
    const char* name;
    Request req;
    // A view of an array that lives as long as the cases table; a Case copied out to outlive the
    // table would be left with a dangling list.
    std::initializer_list<std::string_view> parties;
    int oneOf;     // status of requireOneOf, 0: allowed
    int signedIn;  // status of requireSignedIn
  };
  const Case cases[] = {
      {"first party", withAuth(bearer("user-a", "DRIVER")), {"user-a", "user-b"}, 0, 0},
      {"second party", withAuth(bearer("user-b", "PASSENGER")), {"user-a", "user-b"}, 0, 0},
      {"outsider", withAuth(bearer("user-c", "PASSENGER")), {"user-a", "user-b"}, 403, 0},
      {"empty party ids match no empty subject", withAuth(bearer("", "PASSENGER")), {"", ""}, 403, 0},
      {"no parties, admin", withAuth(bearer("adm", "ADMIN")), {}, 0, 0},
      {"no parties, user", withAuth(bearer("user-a", "PASSENGER")), {}, 403, 0},
      {"no token", Request{}, {"user-a"}, 401, 401},
      {"broken token", withAuth("Bearer x.y.z"), {"user-a"}, 401, 401},
  };
  for (const auto& c : cases) {
    GateResult one = requireOneOf(app, c.req, c.parties);
    // Maps a granted result to 0, the value the table uses for allowed, so one comparison covers
    // both outcomes.
    EXPECT_EQ(one ? 0 : one.reply.status, c.oneOf) << c.name;
    GateResult in = requireSignedIn(app, c.req);
    EXPECT_EQ(in ? 0 : in.reply.status, c.signedIn) << c.name;
    if (!in) {
      EXPECT_EQ(in.reply.body, kNoToken) << c.name;
    }
  }
}

TEST(Gates, RequireAdmin) {
  App app = makeApp();
  GateResult admin = requireAdmin(app, withAuth(bearer("adm", "ADMIN")));
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin.claims->sub, "adm");

  GateResult driver = requireAdmin(app, withAuth(bearer("drv", "DRIVER")));
  EXPECT_FALSE(driver);
  EXPECT_EQ(driver.reply.status, 403);

  // Roles are compared with their case. The token itself is valid, hence 403 and not 401.
  GateResult lowerCaseRole = requireAdmin(app, withAuth(bearer("adm", "admin")));
  EXPECT_EQ(lowerCaseRole.reply.status, 403);

  GateResult none = requireAdmin(app, Request{});
  EXPECT_FALSE(none);
  EXPECT_EQ(none.reply.status, 401);
  EXPECT_EQ(none.reply.body, kNoToken);
  const std::string* type = none.reply.findHeader("Content-Type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(*type, "application/json");
}

}  // namespace
}  // namespace velmio
