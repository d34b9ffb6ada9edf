// Result rows as JSON values, against a real server.
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "db/rows.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using testing::IoThreads;
using testing::PgTest;

// Checks how PostgreSQL column values become JSON, from the type of a column to the text a client
// is sent. Tests create tables or select literals, run a statement through the fixture's pool,
// convert the result with rowsToMaps or columnValue, then compare the values and in places their
// serialized form. Tables are created over a separate admin call, so they must exist before the
// pool's statement reads them. The last test needs no database and works on a map built by hand.
class RowsTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A fatal assertion in the base set-up only returns from that function, so without this check
    // a pool would be made on a failed set-up.
    if (HasFatalFailure()) return;
    pool = testing::makePool(io);
  }
  // Blocks the test thread until the coroutine has finished on io, so the tests can read as
  // straight-line code.
  db::Result query(const std::string& sql) { return io.run(pool->query(sql)); }

  IoThreads io;
  // Declared after io and so destroyed before it: the fixture lets go of the pool while the
  // threads that serve it still exist.
  std::shared_ptr<db::Pool> pool;
};

// Carries a numeric as its digits, so that an expected value can tell 10.00 from 10.
RawNumber raw(const char* t) { return RawNumber{t}; }

TEST_F(RowsTest, EveryColumnTypeMapsToItsJsonForm) {
  // The table is dropped before the enum because its mood column depends on that type. The values
  // sit on edges: 9007199254740993 is 2^53 + 1, which a double cannot hold, and the timestamps
  // have microseconds that JSON's milliseconds must cut.
  testing::adminQuery(R"(
    DROP TABLE IF EXISTS typed;
    DROP TYPE IF EXISTS "Feeling";
    CREATE TYPE "Feeling" AS ENUM ('HAPPY', 'SAD');
    CREATE TABLE typed (
      i2 int2, i4 int4, i8 int8, o oid,
      f4 float4, f8 float8, f8tiny float8, f8nan float8, f8inf float8,
      n_ten numeric, n_zero numeric, n_half numeric(6,2), n_small numeric, n_int numeric,
      n_nan numeric, n_null numeric, n_negzero numeric,
      b bool, ts timestamp, tstz timestamptz, d date,
      j json, jb jsonb, by bytea, mood "Feeling", t text, vc varchar(20), u uuid,
      arr int4[], iv interval);
    INSERT INTO typed VALUES (
      -32768, 2147483647, 9007199254740993, 4294967295,
      0.1, 22.5, 0.0000001, 'NaN', '-Infinity',
      10.00, 0.00, 12.5, 0.05, 1500, 'NaN', NULL, -0.000,
      true, '2026-03-05 07:08:09.045678', '2026-03-05 07:08:09.045678-03:30', '2026-03-05',
      '{"b": 1.50, "a": [true, null, "x"], "big": 12345678901234567890, "b": 2}',
      '{"z": {"y": 1, "x": 2}, "a": 0.1}', '\x00ff41', 'HAPPY', 'a & b < c > d', 'vc',
      'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{1,2}', '1 day');)");

  const db::Result r = query("SELECT * FROM typed");
  auto maps = rowsToMaps(r);
  // Stops here on a conversion error, since the lines below index the first row.
  ASSERT_FALSE(maps.error) << maps.error->text;
  ASSERT_EQ(maps.rows.size(), 1u);
  const RowMap& row = maps.rows[0];

  // Numerics keep their scale (12.5 in numeric(6,2) gives 12.50), but any zero becomes plain 0.
  // Times are cut, not rounded: .045678 gives .045, and 07:08:09 at -03:30 is 10:38:09 UTC. Of the
  // duplicate key b in the json column the later value, 2, wins. The bytea literal is split
  // because A would otherwise extend the hex escape, and its length is given because it starts
  // with a zero byte.
  const std::pair<const char*, Json> cases[] = {
      {"i2", Json(-32768)},
      {"i4", Json(2147483647)},
      {"i8", Json(9007199254740993LL)},
      {"o", Json(4294967295LL)},
      {"f4", Json(0.1)},
      {"f8", Json(22.5)},
      {"f8tiny", Json(1e-7)},
      {"f8nan", Json("NaN")},
      {"f8inf", Json("-Infinity")},
      {"n_ten", Json(raw("10.00"))},
      {"n_zero", Json(raw("0"))},
      {"n_half", Json(raw("12.50"))},
      {"n_small", Json(raw("0.05"))},
      {"n_int", Json(raw("1500"))},
      {"n_nan", Json("NaN")},
      {"n_null", Json()},
      {"n_negzero", Json(raw("0"))},
      {"b", Json(true)},
      {"ts", Json("2026-03-05T07:08:09.045Z")},
      {"tstz", Json("2026-03-05T10:38:09.045Z")},
      {"d", Json("2026-03-05T00:00:00.000Z")},
      {"j", Json(JsonObject{{"a", JsonArray{true, nullptr, "x"}},
                            {"b", 2.0},
                            {"big", 12345678901234567890.0}})},
      {"jb", Json(JsonObject{{"a", 0.1}, {"z", JsonObject{{"x", 2.0}, {"y", 1.0}}}})},
      {"by", Json(std::string("\0\xff" "A", 3))},
      {"mood", Json("HAPPY")},
      {"t", Json("a & b < c > d")},
      {"vc", Json("vc")},
      {"u", Json("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
      {"arr", Json("{1,2}")},
      {"iv", Json("1 day")},
  };
  // Catches a column added to the table without an expected value, which the loop alone would
  // miss.
  EXPECT_EQ(row.size(), std::size(cases));
  for (const auto& [column, expected] : cases) {
    auto it = row.find(column);
    ASSERT_NE(it, row.end()) << column;
    EXPECT_EQ(it->second, expected) << column << " = " << toJson(it->second);
  }

  // The same values as the client receives them.
  RowMap some{{"f8tiny", row.at("f8tiny")}, {"n_half", row.at("n_half")},
              {"n_zero", row.at("n_zero")}, {"j", row.at("j")}, {"t", row.at("t")},
              {"f8nan", row.at("f8nan")}, {"i8", row.at("i8")}};
  // Keys come out sorted, and &, < and > are escaped. The int8 keeps its last digit, while the
  // large number inside the json column went through a double and ends in 000.
  EXPECT_EQ(toJson(Json(some)),
            R"({"f8nan":"NaN","f8tiny":1e-7,"i8":9007199254740993,)"
            R"("j":{"a":[true,null,"x"],"b":2,"big":12345678901234567000},)"
            R"("n_half":12.50,"n_zero":0,"t":"a \u0026 b \u003c c \u003e d"})");
}

TEST_F(RowsTest, NullOfEveryTypeIsNull) {
  const db::Result r = query(
      "SELECT NULL::int4 AS a, NULL::float8 AS b, NULL::bool AS c, NULL::timestamp AS d, "
      "NULL::jsonb AS e, NULL::bytea AS f, NULL::text AS g");
  auto maps = rowsToMaps(r);
  ASSERT_EQ(maps.rows.size(), 1u);
  // Checks the value and not the key's absence: a NULL column still has its entry in the map.
  for (const auto& [column, value] : maps.rows[0]) EXPECT_TRUE(value.isNull()) << column;
}

TEST_F(RowsTest, TimestampTextInAnotherSessionZoneIsReadAsUtc) {
  // One connection, so that the session setting stays with the next statement.
  IoThreads io2;
  auto single = testing::makePool(io2, db::PoolSettings{1, 1, std::chrono::seconds(900)});
  ASSERT_TRUE(io2.run(single->query("SET TimeZone = 'America/Sao_Paulo'")).ok());
  const db::Result r = io2.run(single->query(
      "SELECT '2026-03-05 10:08:09.045678+00'::timestamptz AS t, "
      "'2026-03-05 10:08:09.045678+00'::timestamptz::text AS shown"));
  ASSERT_TRUE(r.ok());
  // Shows that the zone setting took effect: the server now writes 10:08 UTC as 07:08 with offset
  // -03, and the conversion below must apply that offset.
  EXPECT_EQ(r.text(0, 1), "2026-03-05 07:08:09.045678-03");
  EXPECT_EQ(columnValue(r, 0, 0), Json("2026-03-05T10:08:09.045Z"));
}

TEST_F(RowsTest, SessionsRunInUtc) {
  const db::Result r = query("SELECT current_setting('TimeZone') AS tz, "
                             "'2026-03-05 07:08:09'::timestamptz::text AS shown");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.getText(0, "tz"), "UTC");
  EXPECT_EQ(r.getText(0, "shown"), "2026-03-05 07:08:09+00");
}

TEST_F(RowsTest, LaterOfTwoSameNamedColumnsWins) {
  testing::adminQuery(
      "DROP TABLE IF EXISTS a, b; CREATE TABLE a (id text, x int); CREATE TABLE b (id text, a_id text);"
      "INSERT INTO a VALUES ('a1', 1); INSERT INTO b VALUES ('b1', 'a1');");
  const db::Result r = query("SELECT a.*, b.* FROM a JOIN b ON b.a_id = a.id");
  auto maps = rowsToMaps(r);
  ASSERT_EQ(maps.rows.size(), 1u);
  // The joined columns are id, x, id, a_id, so four columns give three keys and the id at index 2
  // replaces the one at index 0. Lookup by name has to agree with the map.
  EXPECT_EQ(maps.rows[0], (RowMap{{"id", "b1"}, {"x", 1}, {"a_id", "a1"}}));
  EXPECT_EQ(r.col("id"), 2);
  EXPECT_EQ(r.getText(0, "id"), "b1");
}

TEST_F(RowsTest, EmptyResultIsAnEmptyList) {
  const db::Result r = query("SELECT 1 AS x WHERE false");
  auto maps = rowsToMaps(r);
  EXPECT_FALSE(maps.error);
  EXPECT_TRUE(maps.rows.empty());
  // No rows must serialize as an empty array, not as null.
  EXPECT_EQ(toJson(toJsonList(std::move(maps.rows))), "[]");
}

TEST_F(RowsTest, RowsInResultOrderAndTypedReads) {
  const db::Result r = query(
      "SELECT g AS n, g * 0.5 AS half, g % 2 = 0 AS even, 'r' || g AS name "
      "FROM generate_series(1, 3) g ORDER BY g DESC");
  auto maps = rowsToMaps(r);
  ASSERT_EQ(maps.rows.size(), 3u);
  // The descending order of the query survives, and 2 * 0.5 prints as 1.0 because the numeric
  // keeps its scale.
  EXPECT_EQ(toJson(toJsonList(maps.rows)),
            R"([{"even":false,"half":1.5,"n":3,"name":"r3"},)"
            R"({"even":true,"half":1.0,"n":2,"name":"r2"},)"
            R"({"even":false,"half":0.5,"n":1,"name":"r1"}])");
  EXPECT_EQ(r.getInt(0, "n"), 3);
  EXPECT_EQ(r.getDouble(0, "half"), 1.5);
  EXPECT_EQ(r.getBool(1, "even"), true);
  EXPECT_EQ(r.getText(2, "name"), "r1");
  EXPECT_EQ(r.getInt(0, "name"), std::nullopt);   // not a number
  // An unknown column name reads as no value, just like text that fails to parse as a number.
  EXPECT_EQ(r.getText(0, "absent"), std::nullopt);
}

TEST(StripPassword, RemovesOnlyThePassword) {
  RowMap user{{"id", "u1"}, {"password", "$2a$10$hash"}, {"email", "a@b.c"}};
  stripPassword(user);
  EXPECT_EQ(user, (RowMap{{"id", "u1"}, {"email", "a@b.c"}}));
}

}  // namespace
}  // namespace velmio
