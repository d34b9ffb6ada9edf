/*
 * Checks the lookups on Request and Reply: headers found whatever their case, and query parameters
 * decoded from the raw query string. Where a name is repeated, single lookups give the first value
 * and queryValues gives the whole list.
 */
#include <gtest/gtest.h>

#include "routing/http_types.hpp"

namespace velmio {
namespace {

// An absent header and an empty one both read as "", so only hasHeader tells them apart.
TEST(RequestHeaders, CaseInsensitiveFirstValue) {
  Request r;
  r.headers = {{"Authorization", "Bearer a"}, {"authorization", "Bearer b"}, {"X-Empty", ""}};
  EXPECT_EQ(r.header("AUTHORIZATION"), "Bearer a");
  EXPECT_TRUE(r.hasHeader("x-empty"));
  EXPECT_EQ(r.header("x-empty"), "");
  EXPECT_FALSE(r.hasHeader("Cookie"));
  EXPECT_EQ(r.header("Cookie"), "");
}

TEST(ReplyHeaders, SetReplacesAddAppends) {
  Reply r;
  r.addHeader("Vary", "Origin");
  r.addHeader("content-type", "text/plain");
  r.addHeader("Content-Type", "text/html");
  // Replaces both spellings added above with one entry, which leaves two headers together with
  // Vary.
  r.setHeader("Content-Type", "application/json");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(*r.findHeader("CONTENT-TYPE"), "application/json");
  r.addHeader("vary", "Accept");
  EXPECT_EQ(*r.findHeader("Vary"), "Origin");
  EXPECT_EQ(r.findHeader("Location"), nullptr);
}

TEST(QueryParams, DecodingLikeFormQueries) {
  Request r;
  // A dropped pair does not hide later ones: bad=%zz goes, so bad=ok becomes the first value.
  r.query = "q=S%C3%A3o+Paulo&empty=&flag&dup=1&dup=2&bad=%zz&bad=ok&semi=1;x=2&a%20b=c&&pct=100%25";
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"q", true, "São Paulo"},
      {"empty", true, ""},
      {"flag", true, ""},
      {"dup", true, "1"},
      {"bad", true, "ok"},    // a pair with a bad escape is dropped
      {"semi", false, ""},    // so is a pair holding a semicolon
      {"x", false, ""},
      {"a b", true, "c"},
      {"pct", true, "100%"},
      {"missing", false, ""},
  };
  for (const auto& [name, present, value] : cases) {
    EXPECT_EQ(r.hasQueryParam(name), present) << name;
    EXPECT_EQ(r.queryParam(name), value) << name;
  }
  EXPECT_EQ(queryValues(r.query, "dup"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(queryValues("", "dup").empty());
}

// On its own, the unescape function leaves a broken escape as written; dropping the pair is up to
// the query lookup.
TEST(QueryUnescape, KeepsInvalidEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a+b%2Bc", "a b+c"}, {"%41%4a%4A", "AJJ"}, {"%", "%"}, {"%4", "%4"}, {"%zz1", "%zz1"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(queryUnescape(in), out) << in;
}

}  // namespace
}  // namespace velmio
