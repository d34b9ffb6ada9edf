// The room message other processes read from Redis, and REDIS_URL.
#include <gtest/gtest.h>

#include "realtime/redis_message.hpp"
#include "realtime/redis_url.hpp"

using namespace velmio::rt;

// Here one message carries one emit, with sender, namespace, room, event and arguments side by
// side in the same object.
TEST(RoomMessage, RoundTripsWithItsVersion) {
  // The quote in the room, the UTF-8 text, the newline and the null argument each have to survive
  // JSON escaping and come back equal.
  RoomMessage m{"p1", "/chat", "user:\"u\xc3\xa9\"", "notification",
                SioValue::array({{{"title", "Olá\n"}, {"n", 3}}, nullptr})};
  auto text = encodeRoomMessage(m);
  ASSERT_TRUE(text);
  // The version has to be the first member, since the check is on the leading bytes and not on a
  // parsed value.
  EXPECT_EQ(text->rfind("{\"v\":1,", 0), 0u) << *text;
  auto back = decodeRoomMessage(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->from, "p1");
  EXPECT_EQ(back->nsp, "/chat");
  EXPECT_EQ(back->room, m.room);
  EXPECT_EQ(back->event, "notification");
  EXPECT_EQ(back->args, m.args);
}

// Binary data makes the encoder return an empty optional instead of a text, so there is nothing to
// publish.
TEST(RoomMessage, BinaryArgumentsStayLocal) {
  RoomMessage m{"p1", "/chat", "r", "e", SioValue::array({sioBinary("\x01\x02")})};
  EXPECT_FALSE(encodeRoomMessage(m));
}

TEST(RoomMessage, DropsOtherVersionsAndMalformedText) {
  // Each object differs from a valid message in one point: version 2, no version, the version as a
  // text, arguments that are not a list, a numeric room, no sender. The last three are no object
  // at all.
  for (const char* text : {
           R"({"v":2,"from":"p","nsp":"/chat","room":"r","event":"e","args":[]})",
           R"({"from":"p","nsp":"/chat","room":"r","event":"e","args":[]})",
           R"({"v":"1","from":"p","nsp":"/chat","room":"r","event":"e","args":[]})",
           R"({"v":1,"from":"p","nsp":"/chat","room":"r","event":"e","args":{}})",
           R"({"v":1,"from":"p","nsp":"/chat","room":7,"event":"e","args":[]})",
           R"({"v":1,"nsp":"/chat","room":"r","event":"e","args":[]})",
           R"([1])", "{", ""}) {
    EXPECT_FALSE(decodeRoomMessage(text)) << text;
  }
}

TEST(RedisUrl, ReadsHostPortAndCredentials) {
  struct Case {
    const char* url;
    std::string host;
    int port;
    std::string user, password;
  };
  // Covers the default port 6379, a path that is left aside, a password with an @ in it (the last
  // @ ends the credentials) and an IPv6 host given back without its brackets.
  for (const Case& c : std::initializer_list<Case>{
           {"redis://127.0.0.1", "127.0.0.1", 6379, "", ""},
           {"redis://localhost:6390/0", "localhost", 6390, "", ""},
           {"redis://:s3cr@t@10.0.0.2:7000", "10.0.0.2", 7000, "", "s3cr@t"},
           {"redis://app:pw@h:1", "h", 1, "app", "pw"},
           {"redis://[::1]:6380", "::1", 6380, "", ""},
       }) {
    auto a = parseRedisUrl(c.url);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->user, c.user) << c.url;
    EXPECT_EQ(a->password, c.password) << c.url;
  }
  // A port must be a whole number from 1 to 65535 when the colon is there; "h:" is refused rather
  // than given the default.
  for (const char* bad : {"", "127.0.0.1:6379", "http://h", "redis://", "redis://h:", "redis://h:0",
                          "redis://h:70000", "redis://h:12x", "redis://[::1"})
    EXPECT_FALSE(parseRedisUrl(bad)) << bad;
}
