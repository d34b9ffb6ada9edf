/*
 * Sends JSON bodies through readBody, into a record or a free map, and checks the values filled in
 * or the exact text of the 400 reply. Record tests go through decode, which joins a body to the
 * field table; map tests call readBody directly. An empty optional means success, so a test looks
 * at that before it looks at the values. Error cases compare the whole message with its byte
 * position, so any change of wording shows here. Other tests call the parsers underneath and the
 * functions that write replies.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "routing/reply.hpp"

namespace velmio {
namespace {

// One member for each type a field can have. The plain ones start from a fixed value, since a
// member that is absent or null leaves its field untouched; the optional ones stay empty in that
// case.
struct LoginLike {
  std::string email;
  std::string password;
  std::optional<std::string> phone;
  double lat = 0;
  std::optional<double> radius;
  int seats = 0;
  std::int64_t big = 0;
  bool active = false;
  std::optional<bool> verified;
  std::vector<std::string> tags;
  Json extra;
};

// Built once and returned by reference. Error messages use the names given here, not the spelling
// found in the body.
const Fields<LoginLike>& loginFields() {
  static const Fields<LoginLike> fields{
      field("email", &LoginLike::email),       field("password", &LoginLike::password),
      field("phone", &LoginLike::phone),       field("lat", &LoginLike::lat),
      field("radius", &LoginLike::radius),     field("seats", &LoginLike::seats),
      field("big", &LoginLike::big),           field("active", &LoginLike::active),
      field("verified", &LoginLike::verified), field("tags", &LoginLike::tags),
      field("extra", &LoginLike::extra),
  };
  return fields;
}

// Sets no Content-Type, so the tests also hold readBody to reading a body without that header.
Request bodyRequest(std::string body) {
  Request r;
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

// Empty on success, otherwise the reply to send. The record is the caller's, so a second call on
// the same one starts from the values the first left there.
std::optional<Reply> decode(const std::string& body, LoginLike& out) {
  return readBody(bodyRequest(body), out, loginFields());
}

// Members are applied in the order they are written, and matching ignores case, so the two
// spellings of email compete for one field and the later value stays.
TEST(ReadBody, MemberMatching) {
  struct Case {
    const char* body;
    const char* email;
  };
  const Case cases[] = {
      {R"({"email":"a@x"})", "a@x"},
      {R"({"Email":"a@x"})", "a@x"},                  // case-insensitive when no exact member
      {R"({"EMAIL":"a@x","unknown":[1,{"b":2}]})", "a@x"},  // unknown members ignored
      {R"({"email":"a","email":"b"})", "b"},          // last duplicate wins
      {R"({"Email":"a","email":"b"})", "b"},
      {R"({"email":"b","Email":"a"})", "a"},          // both fill the same field; later one wins
      {R"({"email":"a","email":null})", "a"},         // null leaves the field as it is
      {R"({"email":null})", ""},
      {"null", ""},                                   // top-level null decodes to an empty record
      {R"({"email":"a"} trailing garbage {)", "a"},   // only the first value is read
      {R"({"email":"a"}{"email":"b"})", "a"},
      {" \n\t{\"email\":\"\\u00e9\\n\"}", "é\n"},
      {"{\"email\":\"a\xFF\"}", "a\xEF\xBF\xBD"},     // invalid UTF-8 inside a string reads as U+FFFD
  };
  for (const auto& c : cases) {
    // A new record for each case; otherwise an email left by the case before could pass for this
    // one's.
    LoginLike out;
    auto reply = decode(c.body, out);
    EXPECT_FALSE(reply) << c.body << " -> " << (reply ? reply->body : "");
    EXPECT_EQ(out.email, c.email) << c.body;
  }
}

TEST(ReadBody, FieldTypes) {
  LoginLike out;
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a detour through
  // double would be off by one. The null inside tags becomes an empty text, which keeps the items
  // after it in their places.
  ASSERT_FALSE(decode(R"({"phone":"9","lat":-23.5,"radius":3,"seats":2,"big":-9007199254740993,
                          "active":true,"verified":false,"tags":["a",null,"c"],"extra":{"k":[1,"x"]}})",
                      out));
  EXPECT_EQ(out.phone, "9");
  EXPECT_DOUBLE_EQ(out.lat, -23.5);
  EXPECT_EQ(out.radius, 3.0);
  EXPECT_EQ(out.seats, 2);
  EXPECT_EQ(out.big, -9007199254740993LL);  // integers are read exactly, not through a double
  EXPECT_TRUE(out.active);
  EXPECT_EQ(out.verified, false);
  EXPECT_EQ(out.tags, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(toJson(out.extra), R"({"k":[1,"x"]})");

  // Null for each kind that can be left empty: the optionals stay without a value, the list stays
  // empty and the free value is null.
  LoginLike empty;
  ASSERT_FALSE(decode(R"({"phone":null,"radius":null,"verified":null,"tags":null,"extra":null})", empty));
  EXPECT_FALSE(empty.phone);
  EXPECT_FALSE(empty.radius);
  EXPECT_FALSE(empty.verified);
  EXPECT_TRUE(empty.tags.empty());
  EXPECT_TRUE(empty.extra.isNull());
}

// The message leaves out the "JSON invalido: " prefix, which expectFailures adds. Both members are
// bare pointers: a c_str() of a temporary lives long enough only when it is written inside the
// expectFailures call itself.
struct FailCase {
  const char* body;
  const char* message;
};

void expectFailures(const std::vector<FailCase>& cases) {
  for (const auto& c : cases) {
    LoginLike out;
    auto reply = decode(c.body, out);
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(reply->status, 400) << c.body;
    ASSERT_NE(reply->findHeader("content-type"), nullptr);
    EXPECT_EQ(*reply->findHeader("Content-Type"), "application/json");
    // Built with toJson, so quotes and backslashes in the expected message are escaped just as in
    // the reply. The newline ends each reply body.
    const std::string expected = toJson(Json(JsonObject{{"message", std::string("JSON invalido: ") + c.message},
                                                        {"statusCode", 400}})) + "\n";
    EXPECT_EQ(reply->body, expected) << c.body;
  }
}

// An integer field goes by how the number is written: 1e2 and -1.0 are refused although their
// values are whole. The range is that of the member's type, so 3000000000 fails for seats, which
// is an int. List items are counted from 1.
TEST(ReadBody, TypeMismatches) {
  expectFailures({
      // Each expected kind, each kind a client may send instead.
      {R"({"email":5})", "field email: expected a text, got a number"},
      {R"({"Email":true})", "field email: expected a text, got a true/false"},
      {R"({"email":["a"]})", "field email: expected a text, got a list"},
      {R"({"phone":{"n":1}})", "field phone: expected a text, got an object"},
      {R"({"lat":"1"})", "field lat: expected a number, got a text"},
      {R"({"radius":[1]})", "field radius: expected a number, got a list"},
      {R"({"seats":"3"})", "field seats: expected an integer, got a text"},
      {R"({"big":false})", "field big: expected an integer, got a true/false"},
      {R"({"seats":1.5})", "field seats: expected an integer, got the number 1.5"},
      {R"({"seats":1e2})", "field seats: expected an integer, got the number 1e2"},
      {R"({"seats":3000000000})",
       "field seats: expected an integer from -2147483648 to 2147483647, got 3000000000"},
      {R"({"big":99999999999999999999})",
       "field big: expected an integer from -9223372036854775808 to 9223372036854775807, got 99999999999999999999"},
      {R"({"big":-1.0})", "field big: expected an integer, got the number -1.0"},
      // Beyond the double range: refused while parsing.
      {R"({"lat":1e400})", "the number 1e400 at byte 8 is too large"},
      {R"({"active":"true"})", "field active: expected a true/false, got a text"},
      {R"({"verified":0})", "field verified: expected a true/false, got a number"},
      {R"({"tags":{"a":1}})", "field tags: expected a list of texts, got an object"},
      {R"({"tags":"a"})", "field tags: expected a list of texts, got a text"},
      {R"({"tags":["a",2]})", "field tags: expected a list of texts, item 2 is a number"},
      {R"({"tags":[null,"b",["c"]]})", "field tags: expected a list of texts, item 3 is a list"},
      {R"([1,2])", "expected an object, got a list"},
      {R"("text")", "expected an object, got a text"},
      {R"(true)", "expected an object, got a true/false"},
      // The first mismatch is reported even when later members decode.
      {R"({"email":1,"lat":"x"})", "field email: expected a text, got a number"},
  });
}

// Positions count from 1 and name the offending byte: in {"email" "a"} the brace is byte 1, the
// key takes 2 to 8, the space is 9, so the quote is at 10. A body with only white space is "EOF",
// while one that stops inside a value has its own message.
TEST(ReadBody, SyntaxErrors) {
  expectFailures({
      {"", "EOF"},
      {"   \r\n\t ", "EOF"},
      {"x", "unexpected character 'x' at byte 1, where a value should start"},
      {"{", "the body ends in the middle of a value"},
      {R"({"email":"a")", "the body ends in the middle of a value"},
      {R"({"email":"a)", "the body ends in the middle of a value"},
      {R"({"email" "a"})", "unexpected character '\"' at byte 10, where ':' should follow a key"},
      {R"({"email":"a" "b"})", "unexpected character '\"' at byte 14, where ',' or '}' should follow a member"},
      {R"({email:1})", "unexpected character 'e' at byte 2, where a key in quotes should start"},
      {R"({"a":1,})", "unexpected character '}' at byte 8, where a key in quotes should start"},
      {R"([1 2])", "unexpected character '2' at byte 4, where ',' or ']' should follow a list item"},
      {R"([1,])", "unexpected character ']' at byte 4, where a value should start"},
      {R"({"a":tru})", "unexpected character '}' at byte 9, inside the word true"},
      {R"({"a":nul)", "the body ends in the middle of a value"},
      {R"({"a":-x})", "unexpected character 'x' at byte 7, where a digit should follow '-'"},
      {R"({"a":1.})", "unexpected character '}' at byte 8, where a digit should follow '.'"},
      {R"({"a":1e})", "unexpected character '}' at byte 8, where a digit of the exponent should be"},
      {R"({"a":[01]})", "unexpected character '1' at byte 8, where ',' or ']' should follow a list item"},
      {"{\"a\":\"\x01\"}", "unexpected control character 0x01 at byte 7, inside a text"},
      {"{\"a\":\"\t\"}", "unexpected control character 0x09 at byte 7, inside a text"},
      {R"({"a":"\x"})", "unexpected character 'x' at byte 8, after a backslash inside a text"},
      {R"({"a":"\u12G4"})", "unexpected character 'G' at byte 11, where a hex digit of a \\u escape should be"},
      {"\xEF\xBB\xBF{}", "unexpected non-ASCII byte 0xEF at byte 1, where a value should start"},
      {"'a'", "unexpected apostrophe at byte 1, where a value should start"},
      {"\x7F", "unexpected control character 0x7F at byte 1, where a value should start"},
      // Positions count the bytes sent, invalid UTF-8 included.
      {"{\"a\":\"\xFF\xFF\",\"b\":x}", "unexpected character 'x' at byte 15, where a value should start"},
      {"[\xC3\xA9]", "unexpected non-ASCII byte 0xC3 at byte 2, where a value should start"},
      // Numbers beyond the double range, either sign, wherever they are.
      {"1e400", "the number 1e400 at byte 1 is too large"},
      {R"({"a":[1,-2.5E+999]})", "the number -2.5E+999 at byte 9 is too large"},
      {("[" + std::string(400, '9') + "]").c_str(),
       ("the number " + std::string(400, '9') + " at byte 2 is too large").c_str()},
      // \u escapes of half a surrogate pair without the other half.
      {R"({"a":"\ud800"})", "the escape \\ud800 at byte 7 is half of a surrogate pair"},
      {R"({"a":"x\uDBFFy"})", "the escape \\uDBFF at byte 8 is half of a surrogate pair"},
      {R"({"a":"\uD800\n"})", "the escape \\uD800 at byte 7 is half of a surrogate pair"},
      {R"({"a":"\uD800\uD800\uDC00"})", "the escape \\uD800 at byte 7 is half of a surrogate pair"},
      {R"({"a":"\uDC00"})", "the escape \\uDC00 at byte 7 is half of a surrogate pair"},
      {R"({"a":"\uD800\u00G0"})", "unexpected character 'G' at byte 17, where a hex digit of a \\u escape should be"},
  });
  // A whole pair decodes.
  LoginLike out;
  // D83D and DE00 together are U+1F600, which takes four bytes in UTF-8.
  EXPECT_FALSE(decode(R"({"email":"\uD83D\uDE00"})", out));
  EXPECT_EQ(out.email, "\xF0\x9F\x98\x80");
}

TEST(ReadBody, DeepNestingIsRefused) {
  LoginLike out;
  // None of the 20000 brackets is closed, yet the depth is reported and not the early end, so the
  // limit has to act while the brackets are being read.
  auto reply = decode(std::string(20000, '['), out);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("JSON invalido: nesting deeper than 10000 levels"), std::string::npos) << reply->body;
  // Within the limit, nesting is fine (the extra member is ignored).
  std::string deep = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"email\":\"ok\"}";
  // The member x goes far beyond the 512 levels allowed for built values. It passes because no
  // field takes it, and the email after it is still read.
  LoginLike ok;
  EXPECT_FALSE(decode(deep, ok));
  EXPECT_EQ(ok.email, "ok");
}

// Values that are built (a field's, a free map's) nest at most 512 levels,
// the root included: deeper ones would take too much stack to convert and free.
TEST(ReadBody, BuiltValuesNestAtMost512Levels) {
  // Wraps the number 1 in the given count of levels: nested('[', 2) is [[1]], and with a brace it
  // is {"k":{"k":1}}.
  const auto nested = [](char open, int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open == '[' ? "[" : "{\"k\":";
    s += "1";
    for (int i = 0; i < levels; ++i) s += open == '[' ? "]" : "}";
    return s;
  };
  LoginLike out;
  // The body's own object is level 1, so 511 levels inside it make exactly 512.
  EXPECT_FALSE(decode("{\"extra\":" + nested('[', 511) + "}", out));
  EXPECT_FALSE(decode("{\"extra\":" + nested('{', 511) + "}", out));
  // 512 levels plus the body's object make 513, one too many.
  expectFailures({
      {("{\"extra\":" + nested('[', 512) + "}").c_str(), "nesting deeper than 512 levels"},
      {("{\"extra\":" + nested('{', 512) + "}").c_str(), "nesting deeper than 512 levels"},
  });
  // A free map counts its root in the same way, so its border also lies between 511 and 512.
  JsonObject map;
  EXPECT_FALSE(readBody(bodyRequest("{\"a\":" + nested('[', 511) + "}"), map));
  auto refused = readBody(bodyRequest("{\"a\":" + nested('[', 512) + "}"), map);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("nesting deeper than 512 levels"), std::string::npos);
  std::string error;
  // Nothing is wrapped around the value here, so the full 512 levels are accepted and 513 are not.
  EXPECT_TRUE(parseFirstJson(nested('[', 512), error)) << error;
  EXPECT_FALSE(parseFirstJson(nested('[', 513), error));
}

// Members no field takes are read for their syntax, never built: their errors
// still refuse the body, and their size costs nothing.
TEST(ReadBody, MembersNoFieldTakesAreCheckedNotBuilt) {
  // Positions still refer to the whole body, as in the first case, where the stray brace is byte
  // 24. The last case runs into the limit of 10000 levels and not the one of 512, because the
  // value is only scanned.
  expectFailures({
      {R"({"email":"a","junk":[1,}})", "unexpected character '}' at byte 24, where a value should start"},
      {R"({"junk":{"x":1e400},"email":"a"})", "the number 1e400 at byte 14 is too large"},
      {R"({"junk":["\udc00"],"email":"a"})", "the escape \\udc00 at byte 11 is half of a surrogate pair"},
      {R"({"junk":[1,2)", "the body ends in the middle of a value"},
      {("{\"junk\":" + std::string(20000, '[')).c_str(), "nesting deeper than 10000 levels"},
  });

  std::string error;
  // takenBy turns the field table into the test for which members to keep. Both spellings of email
  // pass it, in body order, while junk and other are left out of the result.
  auto doc = parseObjectBody(R"({"junk":[1,{"a":2}],"EMAIL":"x","other":"y","email":null})", error,
                             takenBy(loginFields()));
  ASSERT_TRUE(doc) << error;
  ASSERT_EQ(doc->members.size(), 2u);
  EXPECT_EQ(doc->members[0].first, "EMAIL");
  EXPECT_EQ(doc->members[1].first, "email");

  // A top-level value that is not an object keeps its kind alone.
  auto list = parseObjectBody("[1,[2],{\"a\":3}]", error);
  ASSERT_TRUE(list) << error;
  EXPECT_EQ(list->kind, ParsedJson::Kind::Array);
  EXPECT_TRUE(list->items.empty());
}

// Many tiny values: a member no field takes decodes at any size; built, the
// same values would take far more than the body, so a body that must build
// them is refused instead.
TEST(ReadBody, TinyValuesCostABoundedMultipleOfTheBody) {
  // 300001 zeros in 600003 bytes: about two bytes for each value, close to the densest a JSON list
  // can be.
  std::string zeros = "[0";
  for (int i = 0; i < 300000; ++i) zeros.append(",0");
  zeros.push_back(']');
  const std::string tooMany = "too many values for a body of ";

  LoginLike out;
  EXPECT_FALSE(decode(R"({"email":"a","junk":)" + zeros + "}", out));
  EXPECT_EQ(out.email, "a");
  // A list at the top is never built, so the complaint is about its kind and not about the number
  // of values.
  auto asList = decode(zeros, out);
  ASSERT_TRUE(asList);
  EXPECT_NE(asList->body.find("expected an object, got a list"), std::string::npos);

  // The tags case would also fail on its first item, a number, but the limit is reached while the
  // list is being built, before types are compared.
  const std::string built[] = {R"({"tags":)" + zeros + "}", R"({"extra":)" + zeros + "}"};
  for (const auto& body : built) {
    LoginLike record;
    auto refused = decode(body, record);
    ASSERT_TRUE(refused);
    // The size named is that of the whole body, not of the long member: 600012 bytes for the tags
    // case.
    EXPECT_NE(refused->body.find(tooMany + std::to_string(body.size()) + " bytes"), std::string::npos)
        << refused->body;
  }
  // A map takes each member, so junk, which was harmless for the record above, has to be built
  // here and is refused.
  JsonObject map;
  auto refused = readBody(bodyRequest(R"({"junk":)" + zeros + "}"), map);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find(tooMany), std::string::npos) << refused->body;
  std::string error;
  EXPECT_FALSE(parseFirstJson(zeros, error));
  // The parser's own message starts right away; the prefix is added only when readBody makes the
  // reply.
  EXPECT_EQ(error.find(tooMany), 0u) << error;

  // Within the allowance, many small values are fine.
  std::string some = R"({"tags":[)";
  // 5000 items in a body of about 20 KB. The first one goes without a comma.
  for (int i = 0; i < 5000; ++i) some.append(i ? ",\"t\"" : "\"t\"");
  some.append("]}");
  LoginLike fine;
  EXPECT_FALSE(decode(some, fine));
  EXPECT_EQ(fine.tags.size(), 5000u);
}

// Text after the first value is ignored for maps as it is for records.
TEST(ReadBodyMap, FreeValues) {
  JsonObject out;
  ASSERT_FALSE(readBody(bodyRequest(R"({"n":2,"f":0.5,"s":"x","b":true,"z":null,"a":[1,{"k":2}],"o":{"q":3},
                                        "n":7} trailing)"), out));
  ASSERT_TRUE(std::holds_alternative<double>(out["n"].value()));  // numbers as doubles
  EXPECT_EQ(out["n"].number(), 7.0);                              // last duplicate wins
  EXPECT_EQ(out["f"].number(), 0.5);
  EXPECT_EQ(out["s"].str(), "x");
  EXPECT_TRUE(out["b"].boolean());
  // The member must be there and hold null. Unlike a record field, a map does not treat null as
  // absent.
  ASSERT_TRUE(out.count("z"));
  EXPECT_TRUE(out["z"].isNull());
  // The map writes its keys in sorted order, whatever the order in the body, and a double with a
  // whole value prints without a fraction: 7, not 7.0.
  EXPECT_EQ(toJson(Json(out)), R"({"a":[1,{"k":2}],"b":true,"f":0.5,"n":7,"o":{"q":3},"s":"x","z":null})");
  // Numbers inside nested lists are doubles too, not just those at the top.
  ASSERT_TRUE(std::holds_alternative<double>(out["a"].arr()[0].value()));
}

TEST(ReadBodyMap, NullNonObjectAndErrors) {
  JsonObject out;
  // Null counts as an empty object, so it gives no error and leaves the map empty.
  EXPECT_FALSE(readBody(bodyRequest("null"), out));
  EXPECT_TRUE(out.empty());
  const FailCase cases[] = {
      {"[]", "expected an object, got a list"},
      {"5", "expected an object, got a number"},
      {R"("x")", "expected an object, got a text"},
      {"", "EOF"},
      {"{\"a\":", "the body ends in the middle of a value"},
      {R"({"a":1e400})", "the number 1e400 at byte 6 is too large"},
      {R"({"a":"\uDFFF"})", "the escape \\uDFFF at byte 7 is half of a surrogate pair"},
      {"[", "the body ends in the middle of a value"},
  };
  // The map overload has to answer with the same reply shape as the record one, which
  // expectFailures does not cover.
  for (const auto& c : cases) {
    JsonObject m;
    auto reply = readBody(bodyRequest(c.body), m);
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, toJson(Json(JsonObject{{"message", std::string("JSON invalido: ") + c.message},
                                                  {"statusCode", 400}})) + "\n");
  }
}

// Too small is not an error, unlike too large: 1e-400 becomes 0, while 1e400 is refused.
TEST(ReadBodyMap, TinyNumbersReadAsZero) {
  JsonObject out;
  ASSERT_FALSE(readBody(bodyRequest(R"({"a":1e-400,"b":-1e-400,"c":0.0000000000000000000000000000001})"), out));
  EXPECT_EQ(out["a"].number(), 0.0);
  // The sign survives. Comparing with 0.0 would not show it, because -0.0 == 0.0 is true.
  EXPECT_TRUE(std::signbit(out["b"].number()));
  EXPECT_DOUBLE_EQ(out["c"].number(), 1e-31);
}

// The parsed form keeps both b members in place; choosing the last one is left to the code that
// fills a record or map.
TEST(ParseFirstJson, KeepsOrderAndDuplicates) {
  std::string error;
  auto doc = parseFirstJson(R"({"b":1,"a":2.50,"b":3})", error);
  ASSERT_TRUE(doc) << error;
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].first, "b");
  EXPECT_EQ(doc->members[1].second.text, "2.50");  // number literal kept as written
  EXPECT_EQ(doc->members[2].second.text, "3");
}

TEST(Replies, WriteJsonAndError) {
  auto r = writeError(404, "");
  EXPECT_EQ(r.status, 404);
  // An empty message is still written out, so clients find both members in each error.
  EXPECT_EQ(r.body, "{\"message\":\"\",\"statusCode\":404}\n");
  EXPECT_EQ(*r.findHeader("content-type"), "application/json");

  auto e = writeError(500, "Erro: a & b");
  EXPECT_EQ(e.body, "{\"message\":\"Erro: a \\u0026 b\",\"statusCode\":500}\n");

  // NaN has no JSON form. The status and content type stay as asked for and only the body is
  // empty, without even the newline.
  auto bad = writeJSON(201, Json(JsonArray{Json(std::nan(""))}));
  EXPECT_EQ(bad.status, 201);
  EXPECT_EQ(bad.body, "");
  EXPECT_EQ(*bad.findHeader("Content-Type"), "application/json");

  EXPECT_EQ(writeJSON(200, Json(JsonArray{})).body, "[]\n");
}

}  // namespace
}  // namespace velmio
