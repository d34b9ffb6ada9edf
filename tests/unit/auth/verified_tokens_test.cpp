#include "auth/verified_tokens.hpp"

#include <gtest/gtest.h>

#include "auth/token.hpp"

namespace velmio {
namespace {

JwtClaims claimsFor(std::string sub, std::optional<std::int64_t> exp, std::optional<std::int64_t> nbf = {}) {
  JwtClaims c;
  c.sub = std::move(sub);
  c.exp = exp;
  c.nbf = nbf;
  return c;
}

// A remembered token answers only for its own text and key, and only while
// its time claims still hold.
TEST(VerifiedTokens, AnswersForTheSameTextAndKeyWhileValid) {
  VerifiedTokens seen;
  seen.remember("key", "Bearer t1", claimsFor("u1", 100, 50));
  ASSERT_TRUE(seen.find("key", "Bearer t1", 99));
  EXPECT_EQ(seen.find("key", "Bearer t1", 99)->sub, "u1");
  EXPECT_FALSE(seen.find("key", "Bearer t1", 100));    // expired from exp on
  EXPECT_FALSE(seen.find("key", "Bearer t1", 49));     // before nbf
  EXPECT_FALSE(seen.find("other", "Bearer t1", 99));   // another key
  EXPECT_FALSE(seen.find("key", "Bearer t1 ", 99));    // another text
  EXPECT_FALSE(seen.find("key", "Bearer t2", 99));
}

TEST(VerifiedTokens, ANewKeyOrAFullTableForgetsTheOldOnes) {
  VerifiedTokens seen(2);
  seen.remember("key", "a", claimsFor("a", {}));
  seen.remember("key", "b", claimsFor("b", {}));
  seen.remember("key", "c", claimsFor("c", {}));
  EXPECT_FALSE(seen.find("key", "a", 0));
  EXPECT_TRUE(seen.find("key", "c", 0));
  seen.remember("new", "d", claimsFor("d", {}));
  EXPECT_FALSE(seen.find("key", "c", 0));
  EXPECT_FALSE(seen.find("new", "c", 0));
  EXPECT_TRUE(seen.find("new", "d", 0));
}

// Verifying twice gives the same claims, and a token verified under one key
// stays refused under another.
TEST(VerifiedTokens, VerifyTokenRemembersOnlyWhatVerified) {
  auto token = signToken("key-1", "u1", "u1@x.com", "DRIVER");
  ASSERT_TRUE(token);
  EXPECT_FALSE(verifyToken("key-2", *token));
  for (int i = 0; i < 2; ++i) {
    auto claims = verifyToken("key-1", "Bearer " + *token);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->sub, "u1");
    EXPECT_EQ(claims->role, "DRIVER");
  }
  EXPECT_FALSE(verifyToken("key-2", "Bearer " + *token));
  EXPECT_FALSE(verifyToken("key-1", "Bearer " + token->substr(0, token->size() - 1)));
}

// Headers that carry one token with different padding verify alike and share
// one entry: the table is keyed by the token, not by the header text.
TEST(VerifiedTokens, PaddingVariantsOfOneTokenShareOneEntry) {
  auto token = signToken("pad-key", "u1", "u1@x.com", "PASSENGER");
  ASSERT_TRUE(token);
  std::string nbsp;
  for (int i = 0; i < 64; ++i) {
    const std::string variants[] = {"Bearer " + *token + nbsp, nbsp + "Bearer " + *token, *token + "\t" + nbsp};
    for (const auto& header : variants) {
      auto claims = verifyToken("pad-key", header);
      ASSERT_TRUE(claims) << i;
      EXPECT_EQ(claims->sub, "u1");
    }
    nbsp += "\u00A0";
  }
  const VerifiedTokens& seen = verifiedTokensOfThisThread();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.bytes(), VerifiedTokens::entryBytes(*token, *verifyToken("pad-key", *token)));
  ASSERT_TRUE(seen.find("pad-key", *token, 0));
  EXPECT_FALSE(seen.find("pad-key", "Bearer " + *token, 0));
}

TEST(VerifiedTokens, BytesStayWithinTheBound) {
  const JwtClaims claims = claimsFor("someone", {});
  const std::size_t entry = VerifiedTokens::entryBytes(std::string(500, 't'), claims);
  VerifiedTokens seen(1000, 5 * entry);
  for (int i = 0; i < 23; ++i) {
    std::string token(500, 't');
    token.replace(0, std::to_string(i).size(), std::to_string(i));
    seen.remember("key", token, claims);
    EXPECT_LE(seen.bytes(), 5 * entry);
    EXPECT_TRUE(seen.find("key", token, 0)) << i;  // the newest entry is always kept
    seen.remember("key", token, claims);          // remembering again takes no more room
    EXPECT_EQ(seen.bytes(), seen.size() * entry);
  }
  EXPECT_EQ(seen.size(), 23u % 5);

  // An entry bigger than the whole bound is not kept, and keeps the others.
  seen.remember("key", std::string(6 * entry, 'x'), claims);
  EXPECT_FALSE(seen.find("key", std::string(6 * entry, 'x'), 0));
  EXPECT_EQ(seen.size(), 23u % 5);
}

}  // namespace
}  // namespace velmio
