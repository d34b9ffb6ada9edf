/*
 * Tests making and checking bcrypt hashes. bcryptHash returns an empty optional for a password it
 * refuses, whereas bcryptCompare answers only true or false, so a malformed stored hash looks to
 * its caller just like a wrong password. Fixed hashes made elsewhere show that the two do not
 * merely agree with each other.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/password.hpp"

namespace velmio {
namespace {

// Made by another bcrypt implementation (Python's bcrypt module).
constexpr const char* kPassword = "correct horse";
constexpr const char* kHash2b = "$2b$10$qlq5F.rROwLm2jiEc/Id8OtJt7LrpDyOnPBhj4zwZLyTkW6HMMZm2";
constexpr const char* kHash2a = "$2a$10$X3Or3D.WmD7PFgbFMUduLOMz1y.REQmfXfr7deZYrjPQj40FKMrsi";
// The cost is part of the stored text, so comparing must read it from there and not assume the 10
// that bcryptHash uses.
constexpr const char* kHash2bCost4 = "$2b$04$K6OpXtzij6JXnIj6A2om4exUEtazgjA3dXZFt4dHDcu4xRPmhlNQC";
// SHA-512 crypt of the same password: crypt() would accept it, a bcrypt check must not.
constexpr const char* kSha512Crypt =
    "$6$O2hA1mfX8V8Y849c$28WPekebGlmOMdNt6cfaEgjjH07f9xAFwiS34GUhjdar9pbCbkIOre717VHffs8XJ5OKF5NusBbqNVy.b1ZLN/";

TEST(Bcrypt, HashIsVersion2aCost10AndVerifies) {
  auto h = bcryptHash("s3nha-secreta");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size(), 60u);
  EXPECT_EQ(h->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(bcryptCompare("s3nha-secreta", *h));
  EXPECT_FALSE(bcryptCompare("s3nha-secretA", *h));
  EXPECT_FALSE(bcryptCompare("", *h));
  auto again = bcryptHash("s3nha-secreta");
  ASSERT_TRUE(again);
  EXPECT_NE(*h, *again) << "salt must be random";
}

TEST(Bcrypt, SeventyTwoBytesAtMost) {
  // bcrypt uses 72 bytes of a password at most. Were longer ones cut, every password sharing those
  // 72 bytes would match, so they are refused.
  const std::string p72(72, 'x');
  auto h = bcryptHash(p72);
  ASSERT_TRUE(h);
  EXPECT_TRUE(bcryptCompare(p72, *h));
  EXPECT_FALSE(bcryptHash(std::string(73, 'x')));
  EXPECT_FALSE(bcryptHash(std::string(200, 'x')));
}

TEST(Bcrypt, NulBytesAreNeverCutShort) {
  // The explicit length keeps the bytes after the NUL. Read as a C string this would be just abc,
  // and the comparison below would wrongly succeed.
  EXPECT_FALSE(bcryptHash(std::string("abc\0def", 7)));
  auto h = bcryptHash("abc");
  ASSERT_TRUE(h);
  EXPECT_FALSE(bcryptCompare(std::string("abc\0def", 7), *h));
  EXPECT_TRUE(bcryptCompare("abc", *h));
}

TEST(Bcrypt, ComparesHashesFromOtherImplementations) {
  struct Case {
    std::string stored;
    std::string password;
    bool match;
  };
  // 2y and 2b name the same algorithm, so changing this letter alone leaves a hash that still
  // matches.
  std::string as2y = kHash2b;
  as2y[2] = 'y';
  std::string as2x = kHash2b;
  as2x[2] = 'x';
  const Case cases[] = {
      {kHash2b, kPassword, true},
      {kHash2a, kPassword, true},
      {kHash2bCost4, kPassword, true},
      {as2y, kPassword, true},
      {kHash2b, "correct horsE", false},
      {kHash2a, "", false},
      {as2x, kPassword, false},                            // the old buggy variant is not offered
      {kSha512Crypt, kPassword, false},                    // not bcrypt
      {std::string(kHash2b).substr(0, 59), kPassword, false},  // cut short
      {std::string(kHash2b) + "x", kPassword, false},      // trailing text
      {"", kPassword, false},
      {"", "", false},
      {"plain-text-password", "plain-text-password", false},
      {"$2a$10$", kPassword, false},
      {"$2a$99$qlq5F.rROwLm2jiEc/Id8OtJt7LrpDyOnPBhj4zwZLyTkW6HMMZm2", kPassword, false},
      {"$2a$10$!!!!!!!!!!!!!!!!!!!!!!OtJt7LrpDyOnPBhj4zwZLyTkW6HMMZm2", kPassword, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bcryptCompare(c.password, c.stored), c.match) << c.stored << " / " << c.password;
}

}  // namespace
}  // namespace velmio
