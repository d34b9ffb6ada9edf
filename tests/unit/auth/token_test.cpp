/*
 * Tests issuing and verifying signed tokens, and the base64url coding beneath them. Most tests
 * build a token from raw JSON with makeToken, including forms that signToken would not issue, and
 * pass it with a fixed time to verifyTokenAt, which returns the claims or nothing. Case tables run
 * through checkCases, where each refused token is meant to differ from an accepted one in a single
 * respect. The signing test works on the real clock and reads the token's parts back as text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "auth/base64url.hpp"
#include "auth/token.hpp"
#include "auth/token_at.hpp"
#include "jwt_fixture.hpp"

namespace velmio {
namespace {

using test::makeToken;

constexpr std::string_view kKey = "unit-test-signing-key";
// A fixed present: verifyTokenAt takes the time as an argument, so the tests can sit exactly on
// the second a token expires.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kHS256 = R"({"alg":"HS256","typ":"JWT"})";

// extra is pasted in as raw JSON text, so a case can give a claim the wrong type or leave it out.
std::string claimsWith(const std::string& extra) {
  std::string base = R"({"sub":"u-1","email":"ana@example.com","role":"DRIVER")";
  return base + (extra.empty() ? "" : "," + extra) + "}";
}
std::string expIn(std::int64_t delta) { return "\"exp\":" + std::to_string(kNow + delta); }
std::string hs256(const std::string& payload) { return makeToken(EVP_sha256(), kKey, kHS256, payload); }
// Must stay below kHS256: globals of one file are initialised from top to bottom, and hs256()
// reads that string.
const std::string kGood = hs256(claimsWith(expIn(60)));

struct Case {
  const char* name;
  std::string raw;
  bool valid;
};

void checkCases(const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(verifyTokenAt(kKey, c.raw, kNow).has_value(), c.valid) << c.name << ": " << c.raw;
}

// White space around the whole value is trimmed, Unicode spaces included, then at most one exact
// "Bearer " is removed. What follows is taken as it stands, so a second space or a tab becomes
// part of the token and spoils it.
TEST(VerifyToken, BearerPrefixForms) {
  checkCases({
      {"prefix and token", "Bearer " + kGood, true},
      {"bare token", kGood, true},
      {"prefix, surrounded by spaces", "  Bearer " + kGood + "  ", true},
      {"bare, surrounded by white space", " \t" + kGood + "\r\n", true},
      {"bare, non-breaking spaces around", "\u00A0" + kGood + "\u3000", true},
      {"lower-case prefix", "bearer " + kGood, false},
      {"upper-case prefix", "BEARER " + kGood, false},
      {"two spaces after prefix", "Bearer  " + kGood, false},
      {"tab after prefix", "Bearer\t" + kGood, false},
      {"prefix without space", "Bearer" + kGood, false},
      {"empty", "", false},
      {"only white space", " \t ", false},
      {"prefix only", "Bearer ", false},
      {"prefix only, no space", "Bearer", false},
      {"four parts", kGood + ".", false},
      {"two parts", kGood.substr(0, kGood.rfind('.')), false},
  });
}

// The header's alg picks the hash, and only the three HMAC names are accepted, in exact case. A
// signature that is correct for another hash fails, and so does alg none, even with a correct
// HS256 signature behind it.
TEST(VerifyToken, Algorithms) {
  const std::string payload = claimsWith(expIn(60));
  checkCases({
      {"HS384", makeToken(EVP_sha384(), kKey, R"({"alg":"HS384","typ":"JWT"})", payload), true},
      {"HS512", makeToken(EVP_sha512(), kKey, R"({"alg":"HS512","typ":"JWT"})", payload), true},
      {"no typ", makeToken(EVP_sha256(), kKey, R"({"alg":"HS256"})", payload), true},
      {"alg none, no signature", makeToken(nullptr, kKey, R"({"alg":"none","typ":"JWT"})", payload), false},
      {"alg none, HS256 signature", makeToken(EVP_sha256(), kKey, R"({"alg":"none"})", payload), false},
      {"alg RS256", makeToken(EVP_sha256(), kKey, R"({"alg":"RS256","typ":"JWT"})", payload), false},
      {"alg lower case", makeToken(EVP_sha256(), kKey, R"({"alg":"hs256"})", payload), false},
      {"alg missing", makeToken(EVP_sha256(), kKey, R"({"typ":"JWT"})", payload), false},
      {"alg not a string", makeToken(EVP_sha256(), kKey, R"({"alg":256})", payload), false},
      {"header says HS256, signed HS512", makeToken(EVP_sha512(), kKey, kHS256, payload), false},
      {"header says HS512, signed HS256", makeToken(EVP_sha256(), kKey, R"({"alg":"HS512"})", payload), false},
      {"wrong key", makeToken(EVP_sha256(), "another-key", kHS256, payload), false},
      {"key with a byte more", makeToken(EVP_sha256(), std::string(kKey) + "x", kHS256, payload), false},
  });
}

// A token is valid while now < exp and from now >= nbf on, in whole seconds with fractions
// dropped: kNow + 0.9 becomes kNow and has expired, while kNow + 1.2 becomes kNow + 1 and still
// holds. 1.7000001e9 is 1700000100, 100 seconds after kNow.
TEST(VerifyToken, TimeClaimsWithoutLeeway) {
  checkCases({
      {"exp in the past", hs256(claimsWith(expIn(-1))), false},
      {"exp is the current second", hs256(claimsWith(expIn(0))), false},
      {"exp next second", hs256(claimsWith(expIn(1))), true},
      {"no exp", hs256(claimsWith("")), true},
      {"exp null counts as absent", hs256(claimsWith("\"exp\":null")), true},
      {"fraction within the current second", hs256(claimsWith("\"exp\":" + std::to_string(kNow) + ".9")), false},
      {"fraction within the next second", hs256(claimsWith("\"exp\":" + std::to_string(kNow + 1) + ".2")), true},
      {"exp as exponent form", hs256(claimsWith("\"exp\":1.7000001e9")), true},
      {"nbf in the future", hs256(claimsWith(expIn(60) + ",\"nbf\":" + std::to_string(kNow + 1))), false},
      {"nbf is the current second", hs256(claimsWith(expIn(60) + ",\"nbf\":" + std::to_string(kNow))), true},
      {"nbf in the past", hs256(claimsWith(expIn(60) + ",\"nbf\":" + std::to_string(kNow - 1))), true},
      {"iat in the future is not checked", hs256(claimsWith(expIn(60) + ",\"iat\":" + std::to_string(kNow + 99))), true},
  });
}

// These tokens are correctly signed, so each refusal comes from the content. One claim of the
// wrong type refuses the whole token, even a claim such as iss that is not otherwise used here;
// null counts as absent. 18446744073709551615 is 2^64 - 1, more than a signed 64-bit integer
// holds.
TEST(VerifyToken, ClaimTypes) {
  checkCases({
      {"string exp", hs256(claimsWith("\"exp\":\"" + std::to_string(kNow + 60) + "\"")), false},
      {"boolean exp", hs256(claimsWith("\"exp\":true")), false},
      {"exp beyond 64-bit seconds", hs256(claimsWith("\"exp\":1e300")), false},
      {"exp a whole number past the largest the token check holds", hs256(claimsWith("\"exp\":18446744073709551615")), false},
      {"string nbf", hs256(claimsWith(expIn(60) + ",\"nbf\":\"0\"")), false},
      {"string iat", hs256(claimsWith(expIn(60) + ",\"iat\":\"0\"")), false},
      {"numeric sub", hs256(R"({"sub":7,"email":"a","role":"ADMIN"})"), false},
      {"object email", hs256(R"({"sub":"u","email":{},"role":"ADMIN"})"), false},
      {"array role", hs256(R"({"sub":"u","email":"a","role":["ADMIN"]})"), false},
      {"null email counts as absent", hs256(R"({"sub":"u","email":null,"role":"ADMIN"})"), true},
      {"numeric iss", hs256(claimsWith("\"iss\":5")), false},
      {"aud as text", hs256(claimsWith("\"aud\":\"app\"")), true},
      {"aud as list of texts", hs256(claimsWith("\"aud\":[\"a\",\"b\"]")), true},
      {"aud list with a number", hs256(claimsWith("\"aud\":[\"a\",1]")), false},
      {"unknown claims ignored", hs256(claimsWith("\"x\":{\"y\":[1]}")), true},
      {"payload an array", hs256("[1,2]"), false},
      {"payload null", hs256("null"), false},
      {"payload a number", hs256("42"), false},
      {"payload not JSON", hs256("{\"sub\":"), false},
      {"payload with trailing text", hs256(claimsWith("") + "x"), false},
      {"header an array", makeToken(EVP_sha256(), kKey, "[\"HS256\"]", claimsWith("")), false},
  });
}

TEST(VerifyToken, MalformedParts) {
  const auto dot1 = kGood.find('.');
  const auto dot2 = kGood.rfind('.');
  const std::string header = kGood.substr(0, dot1);
  const std::string payload = kGood.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string sig = kGood.substr(dot2 + 1);
  std::string flipped = sig;
  // Picks a letter that differs from the present one, so the first signature byte changes whatever
  // the signature is.
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
  // 32 bytes take 43 characters: the last one's two low bits are unused,
  // so this spelling decodes to the very same bytes.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string lowBits = sig;
  // Flips the lowest bit of the last character's index, for example E (4) to F (5). A proper
  // encoder leaves the unused bits at zero, so the result is a second spelling of the same
  // signature; refusing it takes more than comparing decoded bytes.
  lowBits.back() = alphabet[alphabet.find(sig.back()) ^ 1];
  ASSERT_EQ(base64UrlDecode(lowBits), base64UrlDecode(sig));
  // The reassembled token comes first, to show that the split itself loses nothing and the
  // refusals below stem from their changes.
  checkCases({
      {"reassembled", header + "." + payload + "." + sig, true},
      {"signature with padding", header + "." + payload + "." + sig + "=", false},
      {"standard base64 characters", header + "." + payload + "+/." + sig, false},
      {"character outside the alphabet", header + "." + payload + "." + sig.substr(1) + "@", false},
      {"payload with a character more", header + "." + payload + "A." + sig, false},
      {"signature changed", header + "." + payload + "." + flipped, false},
      {"unused bits of the signature set", header + "." + payload + "." + lowBits, false},
      {"signature cut short", header + "." + payload + "." + sig.substr(0, sig.size() - 2), false},
      {"no signature", header + "." + payload + ".", false},
      {"empty header", "." + payload + "." + sig, false},
      {"payload of another token", header + "." + base64UrlEncode(claimsWith(expIn(999))) + "." + sig, false},
  });
}

TEST(VerifyToken, ReturnsTheClaims) {
  // The fraction in nbf is dropped on the way out too: 5.5 is returned as 5.
  auto c = verifyTokenAt(kKey, "Bearer " + hs256(claimsWith(expIn(60) + ",\"nbf\":5.5,\"iat\":7")), kNow);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sub, "u-1");
  EXPECT_EQ(c->email, "ana@example.com");
  EXPECT_EQ(c->role, "DRIVER");
  EXPECT_EQ(c->exp, kNow + 60);
  EXPECT_EQ(c->nbf, 5);
  EXPECT_EQ(c->iat, 7);
}

TEST(VerifyToken, EmptyKeyNeverVerifies) {
  // Signed under the very key it is checked with, so the signature matches and the refusal has to
  // come from a check of the key itself.
  const std::string unsignedTok = makeToken(EVP_sha256(), "", kHS256, claimsWith(expIn(60)));
  EXPECT_FALSE(verifyTokenAt("", unsignedTok, kNow));
  EXPECT_FALSE(signToken("", "u", "e", "PASSENGER"));
}

// Decodes part 0 (header) or 1 (payload) by skipping one dot per step. index must not exceed the
// number of dots: a failed find returns npos, and adding 1 wraps to 0, which would start over at
// the header. Bad base64 yields a marker text that equals no expected JSON.
std::string partJson(const std::string& token, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  auto end = token.find('.', start);
  return base64UrlDecode(token.substr(start, end - start)).value_or("<bad base64>");
}

TEST(SignToken, ExactHeaderAndClaims) {
  using namespace std::chrono;
  // signToken reads the clock itself, so the times taken before and after bracket the moment of
  // issue, and exp must lie 604800 seconds (7 x 86400, seven days) after a point between them.
  auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  auto token = signToken(kKey, "id-1", "a&b<c>@x.com", "PASSENGER");
  auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->find('='), std::string::npos);
  EXPECT_EQ(partJson(*token, 0), R"({"alg":"HS256","typ":"JWT"})");

  const std::string payload = partJson(*token, 1);
  auto doc = nlohmann::json::parse(payload);
  const std::int64_t exp = doc.at("exp").get<std::int64_t>();
  EXPECT_GE(exp, before + 604800);
  EXPECT_LE(exp, after + 604800);
  // Compared as text, because parsing would hide both the order of the members and the escapes for
  // &, < and >. The verification below shows that the email comes back unescaped.
  EXPECT_EQ(payload, R"({"sub":"id-1","email":"a\u0026b\u003cc\u003e@x.com","role":"PASSENGER","exp":)" +
                         std::to_string(exp) + "}");

  auto claims = verifyToken(kKey, *token);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->email, "a&b<c>@x.com");
  EXPECT_EQ(claims->exp, exp);
  EXPECT_FALSE(verifyToken("other-key", *token));
  // Valid until the second before exp, expired from exp on.
  EXPECT_TRUE(verifyTokenAt(kKey, *token, exp - 1));
  EXPECT_FALSE(verifyTokenAt(kKey, *token, exp));
}

// Lengths 0 to 69 cover every remainder modulo 3, and thus each shape of the last group. The first
// byte is 250, whose top six bits are 62: standard base64 writes that as +, the URL alphabet as -.
TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = base64UrlEncode(bytes);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(base64UrlDecode(text), bytes) << n;
    bytes += static_cast<char>(n * 37 + 250);
  }
}

}  // namespace
}  // namespace velmio
