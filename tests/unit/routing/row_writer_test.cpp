// Rows written straight from a result must be byte for byte what their row
// maps give, extras merged in key order.
#include <gtest/gtest.h>

#include "routing/row_writer.hpp"
#include "json/json.hpp"
#include "db/rows.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using testing::IoThreads;

// Every column type family, NULLs, keys that sort before and after each
// other in byte order, and a name given twice (the later wins).
constexpr const char* kRows = R"(
  SELECT * FROM (VALUES
    ('r1', 'Zé "aspas" <b>', 1.5::float8, 42::int8, true, '2024-05-06 07:08:09.123+00'::timestamptz,
     '{"a": [1, "x"]}'::jsonb, 12.50::numeric, NULL::text, 'B', 'first'),
    ('r2', '', 'NaN'::float8, NULL, false, NULL, 'null'::jsonb, 0::numeric, 'p', 'a', 'second'))
    AS t(id, "Name", ratio, count, ok, "createdAt", meta, price, password, "zeta", dup),
  LATERAL (SELECT 'later' AS dup) l)";

class RowWriterTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    pool = testing::makePool(io);
    result = io.run(pool->query(kRows));
    ASSERT_TRUE(result.ok()) << result.error()->text;
  }
  IoThreads io;
  std::shared_ptr<db::Pool> pool;
  db::Result result;
};

TEST_F(RowWriterTest, SameTextAsTheRowMap) {
  RowsResult maps = rowsToMaps(result);
  RowWriter writer(result);
  ASSERT_EQ(writer.rows(), 2);
  for (int i = 0; i < 2; ++i) {
    std::string text;
    writer.write(text, i);
    EXPECT_EQ(text, toJson(Json(maps.rows[i])));
  }
  std::string list;
  writeList(list, writer, [](int) { return Extras{}; });
  EXPECT_EQ(list, toJson(toJsonList(maps.rows)));
}

TEST_F(RowWriterTest, SkippedColumnAndExtrasInKeyOrder) {
  RowsResult maps = rowsToMaps(result);
  RowMap expected = maps.rows[0];
  stripPassword(expected);
  expected["a0"] = Json(1);             // before every column
  expected["count"] = Json("replaced");  // takes the column's place
  expected["zz"] = Json(JsonArray{});    // after every column
  Extras extras = {{"a0", "1"}, {"count", "\"replaced\""}, {"zz", "[]"}};
  std::string text;
  RowWriter(result, "password").write(text, 0, extras);
  EXPECT_EQ(text, toJson(Json(expected)));
}

TEST_F(RowWriterTest, IdsAndGroups) {
  RowWriter writer(result);
  std::vector<std::string> ids = {"r2"};
  collectIds(writer, "id", ids);
  collectIds(writer, "password", ids);  // NULL in one row
  collectIds(writer, "nothing", ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"r2", "r1", "p"}));

  auto groups = rowsBy(writer, "ok");
  std::string some, none;
  writeGroup(some, writer, groups, "t");
  writeGroup(none, writer, groups, std::nullopt);
  RowsResult maps = rowsToMaps(result);
  EXPECT_EQ(some, "[" + toJson(Json(maps.rows[0])) + "]");
  EXPECT_EQ(none, "[]");

  // Rows of a group carry the extras given for their own position.
  RowMap second = maps.rows[1];
  second["zz"] = Json(2);
  std::string withExtras;
  writeGroup(withExtras, writer, groups, "f", [](int row) { return Extras{{"zz", row == 1 ? "2" : "1"}}; });
  EXPECT_EQ(withExtras, "[" + toJson(Json(second)) + "]");
}

TEST_F(RowWriterTest, ValuesAsTheRowMapHoldsThem) {
  RowsResult maps = rowsToMaps(result);
  RowWriter writer(result);
  for (const char* name : {"ratio", "count", "price", "createdAt", "dup", "password"})
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(name) + " row " + std::to_string(i));
      EXPECT_EQ(toJson(writer.value(i, writer.column(name))), toJson(maps.rows[i].at(name)));
    }
  EXPECT_EQ(toJson(writer.value(0, writer.column("nothing"))), "null");
}

}  // namespace
}  // namespace velmio
