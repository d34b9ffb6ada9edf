// Statement failures: their kind, their text, and connection failures.
#include <gtest/gtest.h>

#include <cmath>

#include "db/db_error.hpp"
#include "routing/missing_row.hpp"
#include "db/rows.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using testing::IoThreads;
using testing::PgTest;
using Kind = db::Error::Kind;

class ErrorsTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    testing::adminQuery(R"(
      DO $$ BEGIN
        IF NOT EXISTS (SELECT 1 FROM pg_type WHERE typname = 'Mood') THEN
          CREATE TYPE "Mood" AS ENUM ('HAPPY', 'SAD');
          CREATE TABLE parent (id text PRIMARY KEY, mood "Mood");
          CREATE TABLE child (id text PRIMARY KEY, "parentId" text NOT NULL REFERENCES parent(id));
          INSERT INTO parent VALUES ('p1', 'HAPPY');
        END IF;
      END $$;)");
    pool = testing::makePool(io);
  }

  IoThreads io;
  std::shared_ptr<db::Pool> pool;
};

TEST_F(ErrorsTest, KindAndTextOfServerErrors) {
  struct Case {
    const char* sql;
    std::vector<db::Arg> args;
    Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"SELECT nope FROM parent", {}, Kind::Send,
       R"(ERROR: column "nope" does not exist (SQLSTATE 42703))"},
      {"SELECT * FROM missing", {}, Kind::Send,
       R"(ERROR: relation "missing" does not exist (SQLSTATE 42P01))"},
      {"SELEC 1", {}, Kind::Send, R"(ERROR: syntax error at or near "SELEC" (SQLSTATE 42601))"},
      {"SELECT no_such_fn(1)", {}, Kind::Send,
       "ERROR: function no_such_fn(integer) does not exist (SQLSTATE 42883)"},
      {"INSERT INTO parent (id) VALUES ($1) RETURNING *", {"p1"}, Kind::Run,
       R"(ERROR: duplicate key value violates unique constraint "parent_pkey" (SQLSTATE 23505))"},
      {"INSERT INTO child VALUES ($1, $2) RETURNING *", {"c1", "nobody"}, Kind::Run,
       R"(ERROR: insert or update on table "child" violates foreign key constraint "child_parentId_fkey" (SQLSTATE 23503))"},
      {"INSERT INTO child (id) VALUES ($1)", {"c2"}, Kind::Run,
       R"(ERROR: null value in column "parentId" of relation "child" violates not-null constraint (SQLSTATE 23502))"},
      {R"(UPDATE parent SET mood = $1::"Mood" WHERE id = 'p1' RETURNING *)", {"ANGRY"}, Kind::Run,
       R"(ERROR: invalid input value for enum "Mood": "ANGRY" (SQLSTATE 22P02))"},
      {"SELECT 1 / 0", {}, Kind::Run, "ERROR: division by zero (SQLSTATE 22012)"},
      {"SELECT $1::int", {"x"}, Kind::Run,
       R"(ERROR: invalid input syntax for type integer: "x" (SQLSTATE 22P02))"},
      // A zero byte cannot travel in a text parameter; refused as the server would.
      {"SELECT $1::text", {std::string("a\0b", 3)}, Kind::Run,
       R"(ERROR: invalid byte sequence for encoding "UTF8": 0x00 (SQLSTATE 22021))"},
  };
  for (const auto& c : cases) {
    const db::Result r = io.run(pool->query(c.sql, c.args));
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.error()->text, c.text) << c.sql;
    EXPECT_EQ(r.error()->kind, c.kind) << c.sql;
    EXPECT_EQ(r.sendFailed(), c.kind == Kind::Send) << c.sql;
    EXPECT_EQ(r.error()->sqlstate.size(), 5u) << c.sql;
    // rowsToMaps passes the error on, with no rows.
    auto maps = rowsToMaps(r);
    EXPECT_TRUE(maps.rows.empty());
    ASSERT_TRUE(maps.error);
    EXPECT_EQ(maps.error->text, c.text);
  }
  // The failures left every connection usable.
  EXPECT_TRUE(io.run(pool->query("SELECT 1")).ok());
  EXPECT_EQ(testing::adminQuery("SELECT count(*) FROM child"), "0");
}

// A foreign key refusing an id that names no row carries the constraint and
// the table it belongs to; the reply in our words is given for a row written
// to that table, never for a DELETE of a row others still reference.
TEST_F(ErrorsTest, ForeignKeyRefusalsAndTheirReplies) {
  testing::adminQuery("INSERT INTO child VALUES ('c9', 'p1') ON CONFLICT DO NOTHING");
  const db::Result insert = io.run(pool->query("INSERT INTO child VALUES ($1, $2)", {"c3", "nobody"}));
  ASSERT_FALSE(insert.ok());
  EXPECT_EQ(insert.error()->constraint, "child_parentId_fkey");
  EXPECT_EQ(insert.error()->table, "child");
  auto reply = missingRowReply(*insert.error(), "child");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, R"({"message":"Registro relacionado nao encontrado.","statusCode":404})" "\n");

  const db::Result del = io.run(pool->query("DELETE FROM parent WHERE id = $1", {"p1"}));
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error()->sqlstate, "23503");
  EXPECT_EQ(del.error()->table, "child");
  EXPECT_FALSE(missingRowReply(*del.error(), "parent"));

  // Other failures are not a missing row.
  const db::Result dup = io.run(pool->query("INSERT INTO parent (id) VALUES ($1)", {"p1"}));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error()->constraint, "parent_pkey");
  EXPECT_FALSE(missingRowReply(*dup.error(), "parent"));

  EXPECT_EQ(missingRowMessage("Booking_rideId_fkey"), "Corrida nao encontrada.");
  EXPECT_EQ(missingRowMessage("ChatMessage_bookingId_fkey"), "Reserva nao encontrada.");
  testing::adminQuery("DELETE FROM child WHERE id = 'c9'");
}

TEST_F(ErrorsTest, SingleRowReads) {
  const db::Result none = io.run(pool->queryRow("SELECT id FROM parent WHERE id = $1", {"zz"}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error()->kind, Kind::NoRows);
  EXPECT_EQ(none.error()->text, "no rows in result set");

  const db::Result one = io.run(pool->queryRow("SELECT id FROM parent WHERE id = $1", {"p1"}));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.getText(0, "id"), "p1");

  // A failing single-row read reports the statement's own error.
  const db::Result bad = io.run(pool->queryRow("SELECT nope FROM parent"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->kind, Kind::Send);
}

TEST_F(ErrorsTest, ParametersTravelAsText) {
  const db::Result r = io.run(pool->query(
      "SELECT $1::text AS s, $2::float8 AS d, $3::int8 AS i, $4::bool AS b, $5::text IS NULL AS n, "
      "$6::float8 AS tiny, $7::jsonb AS j, $8::float8 AS nan",
      {"it's \"quoted\"", 0.1, 9007199254740993LL, true, nullptr, 1e-7,
       db::Arg::fromJson(Json(JsonObject{{"k", JsonArray{1.5, "x"}}})), std::nan("")}));
  ASSERT_TRUE(r.ok()) << r.error()->text;
  EXPECT_EQ(r.getText(0, "s"), "it's \"quoted\"");
  EXPECT_EQ(r.getDouble(0, "d"), 0.1);
  EXPECT_EQ(r.getInt(0, "i"), 9007199254740993LL);
  EXPECT_EQ(r.getBool(0, "b"), true);
  EXPECT_EQ(r.getBool(0, "n"), true);
  EXPECT_EQ(r.getDouble(0, "tiny"), 1e-7);
  EXPECT_EQ(r.getText(0, "j"), R"({"k": [1.5, "x"]})");
  EXPECT_EQ(r.getText(0, "nan"), "NaN");
}

TEST_F(ErrorsTest, AffectedRows) {
  testing::adminQuery("DROP TABLE IF EXISTS counted; CREATE TABLE counted (id int); INSERT INTO counted SELECT generate_series(1, 4)");
  const db::Result r = io.run(pool->query("UPDATE counted SET id = id + 1 WHERE id > $1", {2}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.affected(), 2);
}

TEST(ArgText, FromJsonValues) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {Json(), std::nullopt},
      {Json("text"), "text"},
      {Json(true), "true"},
      {Json(27.0), "27"},
      {Json(22.5), "22.5"},
      {Json(1e-7), "1e-07"},
      {Json(1e21), "1e+21"},
      {Json(42), "42"},
      {Json(RawNumber{"12.50"}), "12.50"},
      {Json(JsonArray{1.0, "a"}), R"([1,"a"])"},
      {Json(JsonObject{{"b", 1.0}, {"a", nullptr}}), R"({"a":null,"b":1})"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(db::Arg::fromJson(json).value(), text) << toJson(json);
  EXPECT_EQ(db::Arg(-HUGE_VAL).value(), "-Infinity");
  EXPECT_EQ(db::Arg(0.1 + 0.2).value(), "0.30000000000000004");
}

TEST(ConnectionErrors, UnparsableUrlIsRefusedWithTheParserText) {
  boost::asio::io_context io;
  const char* bad[] = {
      "postgresql://velmio:Pa55word@localhost:5432/velmio?schema=public",
      "postgresql://velmio:Pa55word@localhost:5432/velmio?sslmode",
      "host=localhost password",
  };
  for (const char* url : bad) {
    std::string error;
    EXPECT_EQ(db::Pool::create(io.get_executor(), url, {}, error), nullptr) << url;
    EXPECT_NE(error, "") << url;
    EXPECT_EQ(error.find("Pa55word"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::string error;
  EXPECT_NE(db::Pool::create(io.get_executor(), "postgresql://u:p@h:1/d?sslmode=disable", {}, error),
            nullptr);
}

TEST(ConnectionErrors, SecretsAreMaskedInClientTexts) {
  const std::string url = "postgresql://velmio:p%40ss%3Aword@db.example:5432/velmio";
  const auto secrets = db::secretsOfUrl(url, "p@ss:word");
  EXPECT_EQ(db::cleanClientText("could not use " + url + "\n\tpassword p@ss:word or p%40ss%3Aword\n",
                                secrets),
            "could not use xxxxx password xxxxx or xxxxx");
  EXPECT_EQ(db::cleanClientText("connection to server at \"h\", port 1 failed: Connection refused\n"
                                "\tIs the server running on that host and accepting TCP/IP connections?\n",
                                {}),
            "connection to server at \"h\", port 1 failed: Connection refused "
            "Is the server running on that host and accepting TCP/IP connections?");
}

TEST(ConnectionErrors, SqlStateClasses) {
  const std::pair<const char*, Kind> cases[] = {
      {"42703", Kind::Send}, {"42P01", Kind::Send}, {"0A000", Kind::Send}, {"08006", Kind::Send},
      {"3D000", Kind::Send}, {"28P01", Kind::Send}, {"57P01", Kind::Send}, {"57014", Kind::Run},
      {"23505", Kind::Run},  {"22P02", Kind::Run},  {"40001", Kind::Run},  {"", Kind::Send},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(db::kindForSqlState(code), kind) << code;
}

class UnreachableTest : public PgTest {};

TEST_F(UnreachableTest, UnreachableServerFailsEachStatementWithoutThePassword) {
  IoThreads io;
  std::string error;
  // Port 1 on the loopback: nothing listens there.
  auto pool = db::Pool::create(io.executor(), "postgresql://velmio:Sup3rSecret@127.0.0.1:1/velmio",
                               {}, error);
  ASSERT_TRUE(pool) << error;
  pool->start();  // does not wait for the server
  // More statements than the pool may hold connections: each gets an answer.
  std::vector<std::future<db::Result>> futures;
  for (int i = 0; i < 40; ++i) futures.push_back(io.spawn(pool->query("SELECT 1")));
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const db::Result r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->kind, Kind::Send);
    EXPECT_NE(r.error()->text.find("127.0.0.1"), std::string::npos) << r.error()->text;
    EXPECT_EQ(r.error()->text.find("Sup3rSecret"), std::string::npos) << r.error()->text;
  }
  EXPECT_EQ(pool->openConnections(), 0);
}

TEST_F(UnreachableTest, ServerRefusingTheSessionGivesItsTextWithoutThePassword) {
  IoThreads io;
  std::string error;
  const auto& db = testing::testDb();
  auto pool = db::Pool::create(
      io.executor(),
      "postgresql://" + db.user + ":Sup3rSecret@" + db.host + ":" + db.port + "/no_such_database", {},
      error);
  ASSERT_TRUE(pool) << error;
  const db::Result r = io.run(pool->query("SELECT 1"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->kind, Kind::Send);
  EXPECT_NE(r.error()->text.find(R"(database "no_such_database" does not exist)"), std::string::npos)
      << r.error()->text;
  EXPECT_EQ(r.error()->text.find("Sup3rSecret"), std::string::npos);
}

}  // namespace
}  // namespace velmio
