// Rows written straight from a result must be byte for byte what their row
// maps give, extras merged in key order.
#include <gtest/gtest.h>

#include "admin/related_rows.hpp"
#include "admin/row_writer.hpp"
#include "core/json.hpp"
#include "core/rows.hpp"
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
  admin::RowWriter writer(result);
  ASSERT_EQ(writer.rows(), 2);
  for (int i = 0; i < 2; ++i) {
    std::string text;
    writer.write(text, i);
    EXPECT_EQ(text, toJson(Json(maps.rows[i])));
  }
  std::string list;
  admin::writeList(list, writer, [](int) { return admin::Extras{}; });
  EXPECT_EQ(list, toJson(toJsonList(maps.rows)));
}

TEST_F(RowWriterTest, SkippedColumnAndExtrasInKeyOrder) {
  RowsResult maps = rowsToMaps(result);
  RowMap expected = maps.rows[0];
  stripPassword(expected);
  expected["a0"] = Json(1);             // before every column
  expected["count"] = Json("replaced");  // takes the column's place
  expected["zz"] = Json(JsonArray{});    // after every column
  admin::Extras extras = {{"a0", "1"}, {"count", "\"replaced\""}, {"zz", "[]"}};
  std::string text;
  admin::RowWriter(result, "password").write(text, 0, extras);
  EXPECT_EQ(text, toJson(Json(expected)));
}

TEST_F(RowWriterTest, IdsAndGroups) {
  admin::RowWriter writer(result);
  std::vector<std::string> ids = {"r2"};
  admin::collectIds(writer, "id", ids);
  admin::collectIds(writer, "password", ids);  // NULL in one row
  admin::collectIds(writer, "nothing", ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"r2", "r1", "p"}));

  auto groups = admin::rowsBy(writer, "ok");
  std::string some, none;
  admin::writeGroup(some, writer, groups, "t");
  admin::writeGroup(none, writer, groups, std::nullopt);
  RowsResult maps = rowsToMaps(result);
  EXPECT_EQ(some, "[" + toJson(Json(maps.rows[0])) + "]");
  EXPECT_EQ(none, "[]");
}

}  // namespace
}  // namespace velmio
