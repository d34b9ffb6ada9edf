// The room message other processes read from Redis, and REDIS_URL.
#include <gtest/gtest.h>

#include "realtime/redis/redis_message.hpp"
#include "realtime/redis/redis_url.hpp"

using namespace velmio::rt;

// Each emit is encoded once on its own, and a message is then put together from a run of those
// texts, so one list can be sent as several messages.
TEST(RoomMessage, RoundTripsEmitsInOrderWithItsVersion) {
  // The first emit carries what JSON must escape or keep: a quote in the room name, UTF-8 text, a
  // newline and a null argument. The last has no arguments at all.
  std::vector<RoomEmit> emits = {
      {"/chat", "user:\"u\xc3\xa9\"", "notification", SioValue::array({{{"title", "Olá\n"}, {"n", 3}}, nullptr})},
      {"/chat", "booking:b", "new:message", SioValue::array({"oi"})},
      {"/", "r", "e", SioValue::array()}};
  std::vector<std::string> texts;
  for (const auto& e : emits) texts.push_back(*encodeRoomEmit(e));
  // Asks for part of the list: of the three texts, those at index 1 and 2 come back, hence the i +
  // 1 in the comparison below.
  std::string text = encodeRoomMessage("p1", texts, 1, 2);
  EXPECT_EQ(text.rfind("{\"v\":1,", 0), 0u) << text;
  // A process recognises its own messages by their first bytes alone.
  EXPECT_EQ(text.rfind(roomMessagePrefix("p1"), 0), 0u) << text;
  // "p" is the start of "p1", so the prefix has to cover the end of the id as well. Otherwise
  // process p would take p1's messages for its own.
  EXPECT_NE(text.rfind(roomMessagePrefix("p"), 0), 0u) << text;
  auto back = decodeRoomMessage(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->from, "p1");
  ASSERT_EQ(back->emits.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back->emits[i].nsp, emits[i + 1].nsp);
    EXPECT_EQ(back->emits[i].room, emits[i + 1].room);
    EXPECT_EQ(back->emits[i].event, emits[i + 1].event);
    EXPECT_EQ(back->emits[i].args, emits[i + 1].args);
  }
  // A message taken from the start of the list, which brings the emit with the escaped characters
  // through the round trip.
  auto first = decodeRoomMessage(encodeRoomMessage("p1", texts, 0, 1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->emits[0].room, emits[0].room);
  EXPECT_EQ(first->emits[0].args, emits[0].args);
}

// An emit with a binary argument has no encoded form here: the encoder returns an empty optional,
// which callers must check before using the text.
TEST(RoomMessage, BinaryArgumentsStayLocal) {
  EXPECT_FALSE(encodeRoomEmit(RoomEmit{"/chat", "r", "e", SioValue::array({sioBinary("\x01\x02")})}));
}

// The shared emit is valid, so the first four texts fail because of what surrounds it: a wrong,
// absent or textual version, or no sender. One bad emit (room 7) drops the whole message, the good
// emit before it included.
TEST(RoomMessage, DropsOtherVersionsAndMalformedText) {
  const std::string emit = R"({"nsp":"/chat","room":"r","event":"e","args":[]})";
  for (const std::string& text : std::vector<std::string>{
           R"({"v":2,"from":"p","emits":[)" + emit + "]}",
           R"({"from":"p","emits":[)" + emit + "]}",
           R"({"v":"1","from":"p","emits":[)" + emit + "]}",
           R"({"v":1,"emits":[)" + emit + "]}",
           std::string(R"({"v":1,"from":"p","emits":{}})"),
           R"({"v":1,"from":"p","emits":[)" + emit + R"(,{"nsp":"/chat","room":7,"event":"e","args":[]}]})",
           std::string(R"({"v":1,"from":"p","emits":[{"nsp":"/chat","room":"r","event":"e","args":{}}]})"),
           std::string("[1]"), std::string("{"), std::string()}) {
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
  // The port defaults to 6379 and a path such as /0 changes neither host nor port. The password
  // s3cr@t holds an @ itself, so the host starts after the last one. Brackets around an IPv6
  // address are removed.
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
  // No scheme, another scheme, no host, then ports that are empty, 0, above 65535 or followed by
  // letters, and a bracket left open.
  for (const char* bad : {"", "127.0.0.1:6379", "http://h", "redis://", "redis://h:", "redis://h:0",
                          "redis://h:70000", "redis://h:12x", "redis://[::1"})
    EXPECT_FALSE(parseRedisUrl(bad)) << bad;
}
