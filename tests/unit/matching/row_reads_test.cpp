// Rows of the matching configuration and of the candidate rides that cannot
// be read: the description names the column and what it held.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "matching/candidates.hpp"
#include "matching/matching_config.hpp"
#include "support/pg_fixture.hpp"

namespace velmio::matching {
namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;  // name, SQL expression

// A readable row, in the order the reader expects its columns.
const Columns kConfigRow = {
    {"pickupWeight", "30::float8"},   {"dropoffWeight", "20::float8"},  {"deviationWeight", "30::float8"},
    {"priceWeight", "10::float8"},    {"ratingWeight", "5::float8"},    {"flexibilityWeight", "5::float8"},
    {"minMatchScore", "30::float8"},  {"maxDeviationMeters", "500::float8"}, {"flexibilityMinutes", "30"},
    {"enableTimeMatching", "false"},  {"departureWindow", "30"},        {"updatedAt", "now()"}};

// The candidate counterpart of the row above. avatar, model and plate are NULL already, so every
// case starts from a row with these missing.
const Columns kCandidateRow = {
    {"id", "'r1'"},          {"driverId", "'d1'"},          {"originName", "'A'"},       {"originLat", "-23.5::float8"},
    {"originLng", "-46.6::float8"}, {"destName", "'B'"},    {"destLat", "-23.6::float8"}, {"destLng", "-46.7::float8"},
    {"price", "12.5::float8"}, {"availableSeats", "3"},     {"startTime", "now()"},      {"status", "'OPEN'"},
    {"name", "'Bruno'"},     {"avatar", "NULL"},            {"model", "NULL"},           {"plate", "NULL"}};

// SELECT of row with the column named changed to expression.
std::string selectWith(Columns row, const std::string& column, const std::string& expression) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < row.size(); ++i) {
    // row is a copy, so the shared constants stay as they are for the next case. The name must
    // match a column exactly; otherwise the unchanged, readable row is selected.
    if (row[i].first == column) row[i].second = expression;
    sql += (i ? ", " : "") + row[i].second + " AS \"" + row[i].first + "\"";
  }
  return sql;
}

// Holds a pool on running I/O threads and turns a SELECT into a blocking call, so the readers get
// rows the database produced, with its own types and NULLs.
class RowReadsTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // pool would be made all the same.
    if (HasFatalFailure()) return;
    pool = testing::makePool(io);
  }
  db::Result run(const std::string& sql) {
    db::Result r = io.run(pool->query(sql));
    // Not fatal, so the result is returned even after a failure; the callers test HasFailure()
    // before they read row 0.
    EXPECT_TRUE(r.ok() && r.rows() == 1) << sql;
    return r;
  }
  // Declared before pool: members are destroyed in reverse order, so the fixture lets go of its
  // pool while this object still exists.
  testing::IoThreads io;
  std::shared_ptr<db::Pool> pool;
};

struct Case {
  const char* column;
  const char* expression;
  const char* description;  // empty: the row reads
};

TEST_F(RowReadsTest, ConfigurationRows) {
  // Infinity counts as a number and a NULL updatedAt as no time, so both rows read. Quoted
  // literals without a cast, such as '1.5', arrive as text and are shown in quotes.
  const Case cases[] = {
      {"pickupWeight", "NULL::float8", R"(column "pickupWeight": expected a number, got null)"},
      {"maxDeviationMeters", "'Infinity'::float8", ""},
      {"flexibilityMinutes", "NULL::int", R"(column "flexibilityMinutes": expected an integer, got null)"},
      {"departureWindow", "'1.5'", R"(column "departureWindow": expected an integer, got "1.5")"},
      {"enableTimeMatching", "NULL::boolean", R"(column "enableTimeMatching": expected a true/false, got null)"},
      {"updatedAt", "'amanha'", R"(column "updatedAt": expected a date and time, got "amanha")"},
      {"updatedAt", "NULL::timestamp", ""},
  };
  for (const auto& c : cases) {
    db::Result r = run(selectWith(kConfigRow, c.column, c.expression));
    // HasFailure() covers the whole test so far, so a wrong description in one case also ends the
    // loop at the next.
    if (HasFailure()) return;
    auto read = configFromRow(r, 0);
    const auto* error = std::get_if<std::string>(&read);
    // error is null when the row was read, and that becomes "", the same as an empty expected
    // description.
    EXPECT_EQ(error ? *error : "", c.description) << c.column;
  }
}

TEST_F(RowReadsTest, CandidateRows) {
  // Unlike updatedAt above, a NULL startTime is refused; avatar is the one column here whose NULL
  // still reads.
  const Case cases[] = {
      {"price", "NULL::float8", R"(column "price": expected a number, got null)"},
      {"originLat", "'norte'", R"(column "originLat": expected a number, got "norte")"},
      {"name", "NULL::text", R"(column "name": expected a text, got null)"},
      {"status", "NULL::text", R"(column "status": expected a text, got null)"},
      {"availableSeats", "NULL::int", R"(column "availableSeats": expected an integer, got null)"},
      {"startTime", "NULL::timestamp", R"(column "startTime": expected a date and time, got null)"},
      {"avatar", "NULL::text", ""},
  };
  for (const auto& c : cases) {
    db::Result r = run(selectWith(kCandidateRow, c.column, c.expression));
    if (HasFailure()) return;
    auto read = readCandidate(r, 0);
    const auto* error = std::get_if<std::string>(&read);
    EXPECT_EQ(error ? *error : "", c.description) << c.column;
  }
}

}  // namespace
}  // namespace velmio::matching
