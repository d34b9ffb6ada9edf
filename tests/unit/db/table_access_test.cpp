// Whole tables and single rows by table name.
#include <gtest/gtest.h>

#include "db/table_access.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using testing::IoThreads;
using testing::PgTest;

// Every test starts from the same two "Place" rows. The helpers hand a coroutine to io and return
// its finished result, so the tests read as plain sequential code.
class TableAccessTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // statements below would still run.
    if (HasFatalFailure()) return;
    // The tables outlive a single test, hence IF NOT EXISTS and the TRUNCATE before the rows go
    // in. "updatedAt" gets a fixed past value instead of its default, so a test can tell whether
    // an update wrote to it. The doubled quote in "odd""name" stands for one quote inside the
    // column name.
    testing::adminQuery(R"(
      CREATE TABLE IF NOT EXISTS "Place" (
        id text PRIMARY KEY, name text NOT NULL, code text, seats int, active bool NOT NULL DEFAULT true,
        meta jsonb, "odd""name" text,
        "createdAt" timestamp(3) NOT NULL DEFAULT CURRENT_TIMESTAMP,
        "updatedAt" timestamp(3) NOT NULL DEFAULT CURRENT_TIMESTAMP);
      CREATE TABLE IF NOT EXISTS "Empty" (id text PRIMARY KEY);
      TRUNCATE "Place";
      INSERT INTO "Place" (id, name, code, "updatedAt") VALUES
        ('p1', 'Brasil', 'BR', '2020-01-02 03:04:05.678'),
        ('p2', 'Chile', 'CL', '2020-01-02 03:04:05.678');)");
    pool = testing::makePool(io);
  }

  // The id selects the row and is passed apart from the body, so a body needs no "id" member.
  RowResult update(const std::string& id, JsonObject body) {
    return io.run(updateRow(*pool, "Place", id, std::move(body)));
  }
  RowResult get(const std::string& id) { return io.run(getRow(*pool, "Place", id)); }

  // Declared before the pool that is built from it, so the fixture's hold on the pool is released
  // first on destruction.
  IoThreads io;
  std::shared_ptr<db::Pool> pool;
};

TEST_F(TableAccessTest, ListTable) {
  auto all = io.run(listTable(*pool, "Place"));
  ASSERT_FALSE(all.error);
  ASSERT_EQ(all.rows.size(), 2u);
  EXPECT_EQ(all.rows[0].at("name"), Json("Brasil"));
  // The column has no time zone, yet its value reads back in ISO form with a "T", three decimals
  // and a "Z".
  EXPECT_EQ(all.rows[1].at("updatedAt"), Json("2020-01-02T03:04:05.678Z"));

  auto empty = io.run(listTable(*pool, "Empty"));
  EXPECT_FALSE(empty.error);
  EXPECT_TRUE(empty.rows.empty());

  // A table without rows is a success with an empty list, while a table that does not exist is an
  // error carrying the server's message and its SQLSTATE.
  auto missing = io.run(listTable(*pool, "Nowhere"));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text, R"(ERROR: relation "Nowhere" does not exist (SQLSTATE 42P01))");
}

TEST_F(TableAccessTest, GetRow) {
  auto found = get("p2");
  ASSERT_FALSE(found.error);
  EXPECT_EQ(found.row.at("code"), Json("CL"));
  // A column that is NULL in the database is still found under its name and reads as a null Json.
  EXPECT_EQ(found.row.at("odd\"name"), Json());

  auto missing = get("zz");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text, "registro zz nao encontrado");
  EXPECT_EQ(missing.error->kind, db::Error::Kind::NoRows);
  EXPECT_TRUE(missing.row.empty());
}

TEST_F(TableAccessTest, UpdateWithOnlyIdReturnsTheRowUntouched) {
  // An id alone leaves no column to set, so the row comes back with its old "updatedAt".
  auto r = update("p1", JsonObject{{"id", "p1"}});
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.row.at("name"), Json("Brasil"));
  EXPECT_EQ(r.row.at("updatedAt"), Json("2020-01-02T03:04:05.678Z"));
  // Null members count as absent.
  r = update("p1", JsonObject{{"id", "p1"}, {"name", nullptr}});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.row.at("updatedAt"), Json("2020-01-02T03:04:05.678Z"));
  // Reads the stored value over a separate query, so the check does not rest on what the update
  // returned.
  EXPECT_EQ(testing::adminQuery(R"(SELECT "updatedAt" FROM "Place" WHERE id = 'p1')"),
            "2020-01-02 03:04:05.678");
}

TEST_F(TableAccessTest, UpdateSetsNamedColumnsAndUpdatedAt) {
  // One body covers text, integer, boolean, jsonb, timestamp and a column name with a quote in it.
  // The double 4.0 fits the int column and reads back as the integer 4.
  auto r = update("p1", JsonObject{{"id", "p1"},
                                   {"name", nullptr},  // skipped: name keeps its value
                                   {"code", "BRA"},
                                   {"seats", 4.0},
                                   {"active", false},
                                   {"meta", JsonObject{{"b", 1.0}, {"a", JsonArray{"x"}}}},
                                   {"odd\"name", "quoted"},
                                   {"createdAt", "2021-05-06T07:08:09.123Z"}});
  ASSERT_FALSE(r.error) << r.error->text;
  const RowMap expectedPart{{"id", "p1"},
                            {"name", "Brasil"},
                            {"code", "BRA"},
                            {"seats", 4},
                            {"active", false},
                            {"meta", JsonObject{{"a", JsonArray{"x"}}, {"b", 1.0}}},
                            {"odd\"name", "quoted"},
                            {"createdAt", "2021-05-06T07:08:09.123Z"}};
  for (const auto& [k, v] : expectedPart) EXPECT_EQ(r.row.at(k), v) << k;
  // The new time is not known beforehand, so the test only asks that it differs from the seeded
  // 2020 value.
  EXPECT_NE(r.row.at("updatedAt"), Json("2020-01-02T03:04:05.678Z"));
  // The other row is untouched.
  EXPECT_EQ(get("p2").row.at("code"), Json("CL"));
}

TEST_F(TableAccessTest, UpdateFailures) {
  struct Case {
    JsonObject body;
    const char* text;
  };
  // Most of these are rejected by the server, whose text is passed on. "updatedAt" fails because
  // the update already assigns that column itself, so naming it in the body assigns it twice.
  const Case cases[] = {
      {{{"nope", "x"}},
       R"(ERROR: column "nope" of relation "Place" does not exist (SQLSTATE 42703))"},
      // A quote in a key stays inside the identifier.
      {{{"code\" = 'x', name = 'y", "z"}},
       R"(ERROR: column "code" = 'x', name = 'y" of relation "Place" does not exist (SQLSTATE 42703))"},
      {{{"updatedAt", "2022-01-01T00:00:00Z"}},
       R"(ERROR: multiple assignments to same column "updatedAt" (SQLSTATE 42601))"},
      {{{"seats", 1.5}}, R"(ERROR: invalid input syntax for type integer: "1.5" (SQLSTATE 22P02))"},
      {{{"name", "x"}, {"code", "y"}}, "registro zz nao encontrado"},
  };
  for (const auto& c : cases) {
    // The expected text picks the row: a "registro" message needs the absent id "zz", and the
    // other cases use "p1" so that only the body can be at fault.
    const bool missingRow = std::string_view(c.text).starts_with("registro");
    auto r = update(missingRow ? "zz" : "p1", c.body);
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->text, c.text);
    EXPECT_TRUE(r.row.empty());
  }
  // With only an id there is nothing to assign, but a missing row must still be reported and not
  // pass as an empty success.
  auto onlyId = update("zz", JsonObject{{"id", "zz"}});
  ASSERT_TRUE(onlyId.error);
  EXPECT_EQ(onlyId.error->text, "registro zz nao encontrado");
  // Nothing was changed by the failed statements.
  auto p1 = get("p1");
  EXPECT_EQ(p1.row.at("code"), Json("BR"));
  EXPECT_EQ(p1.row.at("name"), Json("Brasil"));
  EXPECT_EQ(p1.row.at("updatedAt"), Json("2020-01-02T03:04:05.678Z"));
}

// The name is wrapped in quotes and each quote inside it is doubled, so a"b becomes "a""b".
TEST(QuoteIdent, DoublesInnerQuotes) {
  EXPECT_EQ(quoteIdent("User"), "\"User\"");
  EXPECT_EQ(quoteIdent("a\"b"), "\"a\"\"b\"");
  // The result starts with three quotes: the opening one and the doubled first character. The rest
  // therefore stays part of the name and does not end it.
  EXPECT_EQ(quoteIdent("\"; DROP TABLE x; --"), "\"\"\"; DROP TABLE x; --\"");
  EXPECT_EQ(quoteIdent(""), "\"\"");
}

}  // namespace
}  // namespace velmio
