/*
 * Loads, seeds, serialises and updates the single row of matching settings. getMatchingConfig
 * selects the row, seeds the table if nothing comes back, and has configFromRow read the columns
 * by position. For an update, configAssignments turns the request body into SET fragments with
 * their parameters, and configUpdateSql joins the fragments into a statement. That statement must
 * run with the args of the same ConfigAssignments, because the fragments refer to them by number.
 */
#include "matching/matching_config.hpp"

#include <fmt/format.h>

#include <cmath>

#include "matching/json_number.hpp"
#include "matching/pg_values.hpp"
#include "matching/rfc3339.hpp"

namespace velmio::matching {
namespace {

// Decides how a JSON number is bound: Int drops the fraction, while Float and Bool both bind it as
// double precision.
enum class Column { Float, Int, Bool };

struct ConfigKey {
  const char* name;
  Column type;
};

// The value keys, in the record's order. Assignments follow this order and
// name columns from this list only.
constexpr ConfigKey kKeys[] = {
    {"pickupWeight", Column::Float},       {"dropoffWeight", Column::Float},
    {"deviationWeight", Column::Float},    {"priceWeight", Column::Float},
    {"ratingWeight", Column::Float},       {"flexibilityWeight", Column::Float},
    {"minMatchScore", Column::Float},      {"maxDeviationMeters", Column::Float},
    {"flexibilityMinutes", Column::Int},   {"enableTimeMatching", Column::Bool},
    {"departureWindow", Column::Int},
};

// configFromRow reads these columns by index: 0 to 7 as floats, 8 and 10 as integers, 9 as a
// boolean, 11 as the timestamp. A change of order here must be repeated there.
constexpr const char* kSelect =
    "SELECT \"pickupWeight\", \"dropoffWeight\", \"deviationWeight\", \"priceWeight\", "
    "\"ratingWeight\", \"flexibilityWeight\", \"minMatchScore\", \"maxDeviationMeters\", "
    "\"flexibilityMinutes\", \"enableTimeMatching\", \"departureWindow\", \"updatedAt\" "
    "FROM \"MatchingConfig\" LIMIT 1";

// Seeds the row under a transaction-scoped advisory lock: a second first read
// waits for the first one's commit and then sees its row (each statement of
// the block takes a fresh snapshot), so the table never gets two rows.
constexpr const char* kSeed =
    "DO $seed$ BEGIN "
    "PERFORM pg_advisory_xact_lock(5826163841207343); "
    "IF NOT EXISTS (SELECT 1 FROM \"MatchingConfig\") THEN "
    "INSERT INTO \"MatchingConfig\" (\"pickupWeight\", \"dropoffWeight\", \"deviationWeight\", "
    "\"priceWeight\", \"ratingWeight\", \"flexibilityWeight\", \"minMatchScore\", "
    "\"maxDeviationMeters\", \"flexibilityMinutes\", \"enableTimeMatching\", \"departureWindow\") "
    "VALUES (30, 20, 30, 10, 5, 5, 30, 500, 30, false, 30); "
    "END IF; END $seed$";

// A JSON number as the integer it names, fraction dropped toward zero, in text.
std::string truncatedText(double d) { return fmt::format("{:.0f}", std::trunc(d)); }

}  // namespace

Json configJson(const MatchingConfig& c) {
  return JsonRecord{
      {"pickupWeight", finiteOrNull(c.pickupWeight)},
      {"dropoffWeight", finiteOrNull(c.dropoffWeight)},
      {"deviationWeight", finiteOrNull(c.deviationWeight)},
      {"priceWeight", finiteOrNull(c.priceWeight)},
      {"ratingWeight", finiteOrNull(c.ratingWeight)},
      {"flexibilityWeight", finiteOrNull(c.flexibilityWeight)},
      {"minMatchScore", finiteOrNull(c.minMatchScore)},
      {"maxDeviationMeters", finiteOrNull(c.maxDeviationMeters)},
      {"flexibilityMinutes", Json(static_cast<long long>(c.flexibilityMinutes))},
      {"enableTimeMatching", Json(c.enableTimeMatching)},
      {"departureWindow", Json(static_cast<long long>(c.departureWindow))},
      {"updatedAt", c.updatedAt ? Json(rfc3339Utc(*c.updatedAt)) : Json(nullptr)},
  };
}

std::variant<MatchingConfig, std::string> configFromRow(const db::Result& r, int row) {
  MatchingConfig c;
  // Same order as the first eight columns of kSelect, since the loop index serves as both column
  // number and slot.
  double* floats[] = {&c.pickupWeight,      &c.dropoffWeight, &c.deviationWeight,
                      &c.priceWeight,       &c.ratingWeight,  &c.flexibilityWeight,
                      &c.minMatchScore,     &c.maxDeviationMeters};
  for (int i = 0; i < 8; ++i) {
    auto v = pgDouble(r, row, i);
    if (!v) return unreadableColumn(r, row, i, "a number");
    *floats[i] = *v;
  }
  auto flex = pgInt(r, row, 8);
  if (!flex) return unreadableColumn(r, row, 8, "an integer");
  auto timeMatching = pgBool(r, row, 9);
  if (!timeMatching) return unreadableColumn(r, row, 9, "a true/false");
  auto window = pgInt(r, row, 10);
  if (!window) return unreadableColumn(r, row, 10, "an integer");
  c.flexibilityMinutes = *flex;
  c.enableTimeMatching = *timeMatching;
  c.departureWindow = *window;
  // The one column that may be NULL: updatedAt then stays empty and configJson writes null. Text
  // that is present but unreadable is still an error.
  if (!r.isNull(row, 11)) {
    auto t = parsePgTimestamp(r.text(row, 11));
    if (!t) return unreadableColumn(r, row, 11, "a date and time");
    c.updatedAt = *t;
  }
  return c;
}

ConfigAssignments configAssignments(const JsonObject& body) {
  ConfigAssignments out;
  for (const auto& key : kKeys) {
    auto it = body.find(key.name);
    if (it == body.end()) continue;
    const Json& v = it->second;
    // Parameters are numbered by the keys found, not by their place in kKeys: a body with the
    // numbers 12 for priceWeight and 45 for departureWindow gives "priceWeight" = $1::double
    // precision and "departureWindow" = $2.
    const int n = static_cast<int>(out.args.size()) + 1;
    std::string cast;  // empty: the database converts the text to the column's type
    db::Arg arg;
    // A key sent as null still produces an assignment, unlike an absent key, which leaves its
    // column unchanged.
    if (v.isNull()) {
      arg = db::Arg();
    } else if (v.isBool()) {
      cast = "::boolean";
      arg = db::Arg(v.boolean());
    } else if (v.isNumber()) {
      if (key.type == Column::Int) {
        // Bound as text without a cast, so the database parses it as the column's own type: 45.9
        // is sent as 45 and -2.7 as -2. A number too large for the column makes the statement
        // fail.
        arg = db::Arg(truncatedText(v.number()));
      } else {
        cast = "::double precision";
        arg = db::Arg(v.number());
      }
    } else {
      arg = db::Arg::fromJson(v);
    }
    out.assignments.push_back(fmt::format("\"{}\" = ${}{}", key.name, n, cast));
    out.args.push_back(std::move(arg));
  }
  return out;
}

// Needs at least one assignment: with none, SET would be followed directly by a comma and the
// statement would not parse.
std::string configUpdateSql(const ConfigAssignments& a) {
  return fmt::format(
      "UPDATE \"MatchingConfig\" SET {}, \"updatedAt\" = CURRENT_TIMESTAMP "
      "WHERE id = (SELECT id FROM \"MatchingConfig\" LIMIT 1)",
      fmt::join(a.assignments, ", "));
}

// Reads at most twice. The second pass picks up whichever row is there after seeding, whether this
// call or a concurrent one inserted it.
boost::asio::awaitable<std::variant<MatchingConfig, db::Error>> getMatchingConfig(App& app) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    db::Result r = co_await app.pool->query(kSelect);
    if (!r.ok()) co_return *r.error();
    if (r.rows() > 0) {
      auto c = configFromRow(r, 0);
      // An unreadable column is wrapped as a db::Error, so callers have a single error type to
      // handle.
      if (auto* err = std::get_if<std::string>(&c)) co_return db::Error{db::Error::Kind::Run, *err, ""};
      co_return std::get<MatchingConfig>(c);
    }
    // Seeding is tried once; a table still empty afterwards is reported as NoRows.
    if (attempt == 1) break;
    db::Result seeded = co_await app.pool->query(kSeed);
    if (!seeded.ok()) co_return *seeded.error();
  }
  co_return db::Error{db::Error::Kind::NoRows, "no rows in result set", ""};
}

}  // namespace velmio::matching
