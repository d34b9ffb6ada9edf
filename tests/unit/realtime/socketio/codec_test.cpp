// Packet codecs of the realtime engine: Engine.IO payloads, Socket.IO packets,
// binary placeholders, encoding negotiation and the Origin rule.
#include <gtest/gtest.h>

#include "realtime/engine/eio_packet.hpp"
#include "realtime/engine/http_compress.hpp"
#include "realtime/socketio/json_arg.hpp"
#include "realtime/socketio/sio_packet.hpp"

using namespace velmio::rt;

namespace velmio::rt {
// Declared by hand, so the signature and namespace must match the definition exactly, or the test
// will not link.
bool sameOrigin(std::string_view origin, std::string_view host);
}

// Packets are separated by the byte 0x1e. A digit gives the type, and a leading b marks base64
// data, so AQIDBA== is the bytes 1 to 4. The literals are split after \x1e because b and the
// digits are hex digits too and would be read as part of the escape.
TEST(EioPayload, RoundTripsTextAndBinaryPackets) {
  auto packets = decodePayload("4hello\x1e" "bAQIDBA==\x1e" "2\x1e" "4");
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 4u);
  EXPECT_EQ((*packets)[0].payload(), "hello");
  EXPECT_TRUE((*packets)[1].binary);
  EXPECT_EQ((*packets)[1].payload(), std::string("\x01\x02\x03\x04"));
  EXPECT_EQ((*packets)[2].type, EioType::Ping);
  EXPECT_EQ((*packets)[3].payload(), "");
  EXPECT_EQ(encodePayload(*packets), "4hello\x1e" "bAQIDBA==\x1e" "2\x1e" "4");
}

TEST(EioPayload, RejectsMalformedPackets) {
  // In order: no packet, an unknown type, an empty packet after the last separator, type 9,
  // characters outside base64, and a single base64 character, which holds too few bits for a byte.
  for (const char* body : {"", "abc", "4ok\x1e", "9x", "b!!!", "bA"}) EXPECT_FALSE(decodePayload(body)) << body;
}

TEST(EioPayload, ValidPayloadAgreesWithDecoding) {
  // No verdict is written down here: validPayload must only give the same answer as the full
  // decoder, including for an empty binary packet and two separators in a row.
  for (const char* body : {"", "abc", "4ok\x1e", "9x", "b!!!", "bA", "4hello\x1e" "bAQIDBA==\x1e" "2\x1e" "4", "2",
                           "b", "bZg==", "3\x1e\x1e" "2"})
    EXPECT_EQ(validPayload(body), decodePayload(body).has_value()) << body;
}

TEST(EioPayload, ReaderGivesPacketsOneByOne) {
  PayloadReader reader("4a\x1e" "bZg==\x1e" "2");
  auto a = reader.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload(), "a");
  auto b = reader.next();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->binary);
  EXPECT_EQ(b->payload(), "f");
  auto c = reader.next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, EioType::Ping);
  EXPECT_FALSE(c->data);  // no data, no allocation
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.malformed());

  // The reader finds errors as it goes: the good packet is handed out before the bad one is
  // reached. next() is empty both at the end and on an error, so only malformed() tells them
  // apart.
  PayloadReader bad("4a\x1e" "9");
  EXPECT_TRUE(bad.next());
  EXPECT_FALSE(bad.next());
  EXPECT_TRUE(bad.malformed());
}

TEST(Base64, MatchesKnownVectors) {
  // The lengths 1, 2 and 3 cover both paddings and none. The bytes FF FE give a slash, which fixes
  // the standard alphabet rather than the URL one.
  const std::pair<const char*, const char*> cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (auto [raw, text] : cases) {
    EXPECT_EQ(base64Encode(raw), text);
    EXPECT_EQ(base64Decode(text), std::string(raw));
    EXPECT_TRUE(validBase64(text));
  }
  for (const char* text : {"A", "Zg=!", "Z\n=="}) EXPECT_FALSE(validBase64(text)) << text;
}

TEST(SioPacket, ParsesEveryField) {
  // Read from left to right: type 5, 2 attachments up to the dash, the namespace up to the comma,
  // id 17, then the JSON. Only one placeholder is present, so parsing does not compare it with the
  // announced count.
  auto p = parseSioPacket("52-/chat,17[\"up\",{\"_placeholder\":true,\"num\":0}]");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, SioType::BinaryEvent);
  EXPECT_EQ(p->attachments, 2);
  EXPECT_EQ(p->nsp, "/chat");
  EXPECT_EQ(p->id, 17u);
  auto q = parseSioPacket("0/custom");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->nsp, "/custom");
  EXPECT_FALSE(q->data);
  auto r = parseSioPacket("0{\"token\":\"x\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nsp, "/");
  EXPECT_EQ((*r->data)["token"], "x");
}

TEST(SioPacket, RejectsMalformedPackets) {
  // The JSON must suit the type: an event needs a list that starts with a usable name
  // ("disconnect" is reserved), a connect takes an object, a disconnect takes nothing. Type 5 also
  // needs a numeric attachment count and a dash.
  for (const char* text : {"", "7", "abc", "2{}", "2abc[\"e\"]", "2[]", "2[\"disconnect\"]", "2[true]", "0[1]",
                           "1{}", "3{}", "5[\"e\"]", "5x-[\"e\"]", "4", "2[\"e\""})
    EXPECT_FALSE(parseSioPacket(text)) << text;
}

TEST(SioPacket, EncodesBinaryPartsAsAttachments) {
  SioValue data = SioValue::array({"file", sioBinary("\x01\x02"), {{"inner", sioBinary("z")}}});
  // Sent as Event but written as type 5, because the data holds binary. The parts are numbered in
  // the order they are met, nested ones included.
  auto e = encodeSioPacket(SioType::Event, "/chat", 5, &data);
  EXPECT_EQ(e.text, "52-/chat,5[\"file\",{\"_placeholder\":true,\"num\":0},{\"inner\":{\"_placeholder\":true,\"num\":1}}]");
  ASSERT_EQ(e.attachments.size(), 2u);
  EXPECT_EQ(e.attachments[1], "z");

  auto parsed = parseSioPacket(e.text);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(fillPlaceholders(*parsed->data, e.attachments));
  EXPECT_EQ(*parsed->data, data);
  // With two attachments the valid numbers are 0 and 1, so 2 is refused instead of read past the
  // end.
  SioValue bad = SioValue::array({"x", {{"_placeholder", true}, {"num", 2}}});
  EXPECT_FALSE(fillPlaceholders(bad, e.attachments));
}

TEST(SioPacket, EncodesPlainPacketsAndEscapes) {
  SioValue data = SioValue::array({"notification", {{"b", 1.5}, {"a", "<x>"}}});
  EXPECT_EQ(encodeSioPacket(SioType::Event, "/", std::nullopt, &data).text,
            "2[\"notification\",{\"b\":1.5,\"a\":\"\\u003cx\\u003e\"}]");
  EXPECT_EQ(encodeSioPacket(SioType::Disconnect, "/chat", std::nullopt, nullptr).text, "1/chat,");
}

// The limit itself is still accepted; one level more is refused.
TEST(SioValue, RefusesDeepNesting) {
  EXPECT_TRUE(parseSioJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  EXPECT_FALSE(parseSioJson(std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')));
  EXPECT_TRUE(parseSioJson("[\"[[[[\"]"));
}

// A text or binary argument is taken as JSON already and passed on without extra quotes; other
// values are serialised.
TEST(JsonArg, TurnsArgumentsIntoJsonText) {
  EXPECT_EQ(velmio::jsonArg(SioValue("{\"bookingId\":\"b\"}")), "{\"bookingId\":\"b\"}");
  EXPECT_EQ(velmio::jsonArg(SioValue{{"bookingId", 42}}), "{\"bookingId\":42}");
  EXPECT_EQ(velmio::jsonArg(sioBinary("{}")), "{}");
  EXPECT_EQ(velmio::jsonArg(SioValue(nullptr)), "null");
}

// An empty result means no compression. q=0 rules an encoding out, a star stands for gzip, names
// ignore case, and br is not offered.
TEST(HttpCompress, ChoosesAnAllowedEncoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"gzip, deflate, br", "gzip"}, {"deflate", "deflate"}, {"br", ""}, {"", ""}, {"gzip;q=0, deflate", "deflate"},
      {"*", "gzip"}, {"GZIP", "gzip"}, {"deflate;q=1, gzip;q=0.5", "deflate"}, {"identity", ""}};
  for (auto [header, expected] : cases) EXPECT_EQ(chooseEncoding(header), expected) << header;
}

// Host and port must agree, ignoring case. The origin's scheme and path play no part, and the
// literal "null" matches no host.
TEST(Origin, MustNameTheRequestHost) {
  EXPECT_TRUE(sameOrigin("http://api.velmio.com.br", "api.velmio.com.br"));
  EXPECT_TRUE(sameOrigin("https://Localhost:4000/page", "localhost:4000"));
  EXPECT_FALSE(sameOrigin("http://evil.example", "api.velmio.com.br"));
  EXPECT_FALSE(sameOrigin("http://localhost:4001", "localhost:4000"));
  EXPECT_FALSE(sameOrigin("null", "localhost:4000"));
}
