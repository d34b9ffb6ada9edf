/*
 * Creates at most two databases per test process, an empty one and a copy of a template, each on
 * the first call that asks for it, and drops them when GoogleTest tears its environments down.
 * Each admin statement opens its own blocking libpq connection in runAdmin; creating and dropping
 * go through the postgres database, because a session cannot drop the database it is connected to.
 * The rest gives tests an io_context on two threads, pools started on it and a polling wait.
 */
#include "support/pg_fixture.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace velmio::testing {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Blocking connections are fine here: this is test set-up, not the service.
std::string runAdmin(const TestDb& db, const std::string& database, const std::string& sql,
                     std::string& error) {
  PGconn* c = PQconnectdb(db.urlFor(database).c_str());
  std::string value;
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
  } else {
    // Replaces libpq's default processor, which prints server notices to stderr and would clutter
    // the test output.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, sql.c_str());
    const auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
      error = PQresultErrorMessage(r);
    else if (PQntuples(r) > 0 && PQnfields(r) > 0)
      value = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(c);
  return value;
}

// Set by testDb() and schemaDb(), and read by TearDown: calling an accessor there unchecked would
// create a database only to drop it.
std::atomic<bool> made{false};
std::atomic<bool> madeSchema{false};

class DbEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (made) drop(testDb());  // only when a test asked for it
    if (madeSchema) drop(schemaDb());
  }

 private:
  static void drop(const TestDb& db) {
    if (!db.ready) return;
    std::string error;
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    runAdmin(db, "postgres", "DROP DATABASE IF EXISTS \"" + db.name + "\" WITH (FORCE)", error);
  }
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object from
// then on, so nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DbEnvironment);

// A database of its own for this test process: empty, or a copy of the
// schema template (VELMIO_TEMPLATE_DB, default velmio_template).
TestDb makeDb(bool withSchema) {
  TestDb db;
  db.host = env("PGHOST");
  db.port = env("PGPORT").empty() ? "5432" : env("PGPORT");
  db.user = env("PGUSER").empty() ? "postgres" : env("PGUSER");
  if (db.host.empty()) {
    db.problem =
        "PGHOST is not set: these tests need a PostgreSQL server (run them through "
        "scripts/test.sh, or export PGHOST, PGPORT and PGUSER)";
    return db;
  }
  std::random_device rd;
  db.name = std::string(withSchema ? "velmio_unit_schema_" : "velmio_unit_db_") +
            std::to_string(::getpid()) + "_" + std::to_string(rd() % 1000000);
  std::string create = "CREATE DATABASE \"" + db.name + "\"";
  if (withSchema) {
    const std::string templ = env("VELMIO_TEMPLATE_DB").empty() ? "velmio_template" : env("VELMIO_TEMPLATE_DB");
    create += " TEMPLATE \"" + templ + "\"";
  }
  std::string error;
  // Another suite copying the same template at this moment makes CREATE fail; retry a while.
  for (int attempt = 0; attempt < 150; ++attempt) {
    // runAdmin writes error only on failure, so a message left from the previous attempt would
    // hide a success. The waits add up to 150 x 200 ms = 30 seconds at most; an error of another
    // kind ends the loop at once.
    error.clear();
    runAdmin(db, "postgres", create, error);
    if (error.empty() || error.find("is being accessed by other users") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!error.empty()) {
    db.problem = "cannot create the test database: " + error;
    return db;
  }
  db.ready = true;
  return db;
}

}  // namespace

std::string TestDb::urlFor(const std::string& database) const {
  return "postgresql://" + user + "@" + host + ":" + port + "/" + database;
}

std::string TestDb::url() const { return urlFor(name); }

const TestDb& testDb() {
  // Initialised once, even when threads race here. A failed attempt is kept too: later calls
  // return the same problem without trying again.
  static const TestDb db = makeDb(false);
  made = true;
  return db;
}

const TestDb& schemaDb() {
  static const TestDb db = makeDb(true);
  madeSchema = true;
  return db;
}

std::string schemaQuery(const std::string& sql) {
  std::string error;
  auto value = runAdmin(schemaDb(), schemaDb().name, sql, error);
  EXPECT_EQ(error, "") << sql;
  return value;
}

std::string adminQuery(const std::string& sql) {
  std::string error;
  auto value = runAdmin(testDb(), testDb().name, sql, error);
  EXPECT_EQ(error, "") << sql;
  return value;
}

// Members are initialised in the order they are declared, so the guard exists before the threads
// start; without it run() would return at once for lack of work.
IoThreads::IoThreads()
    : guard_(io_.get_executor()), a_([this] { io_.run(); }), b_([this] { io_.run(); }) {}

IoThreads::~IoThreads() {
  guard_.reset();
  io_.stop();
  a_.join();
  b_.join();
}

std::shared_ptr<db::Pool> makePool(IoThreads& io, db::PoolSettings settings) {
  return makePoolOn(io, testDb(), settings);
}

std::shared_ptr<db::Pool> makePoolOn(IoThreads& io, const TestDb& target, db::PoolSettings settings) {
  std::string error;
  auto pool = db::Pool::create(io.executor(), target.url(), settings, error);
  EXPECT_TRUE(pool) << error;
  if (pool) pool->start();
  return pool;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return cond();
}

}  // namespace velmio::testing
