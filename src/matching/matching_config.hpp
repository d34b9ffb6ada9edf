#pragma once
// The stored matching weights and thresholds: one row of "MatchingConfig".
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "routing/app.hpp"
#include "db/db.hpp"
#include "json/json.hpp"
#include "text/time_format.hpp"

namespace velmio::matching {

struct MatchingConfig {
  double pickupWeight = 30;
  double dropoffWeight = 20;
  double deviationWeight = 30;
  double priceWeight = 10;
  double ratingWeight = 5;
  double flexibilityWeight = 5;
  double minMatchScore = 30;
  double maxDeviationMeters = 500;
  std::int64_t flexibilityMinutes = 30;
  bool enableTimeMatching = false;
  std::int64_t departureWindow = 30;
  std::optional<SysTime> updatedAt;
};

// The record as JSON, keys in the record's order; updatedAt in RFC 3339 (UTC,
// only the fractional digits needed) or null.
Json configJson(const MatchingConfig& c);

// Reads the row into the record; an error text when a column the record
// holds without null is NULL or unreadable.
std::variant<MatchingConfig, std::string> configFromRow(const db::Result& r, int row);

// The assignments of an update, built from a body map: for each of the eleven
// value keys present (null included), in the record's fixed order,
// `"key" = $n` with the next parameter number, and its value. Keys outside
// that list are ignored. Numbers for the integer columns are bound with their
// fraction dropped; a JSON value of a type the column does not take is bound
// with that type, so the statement refuses it.
struct ConfigAssignments {
  std::vector<std::string> assignments;
  std::vector<db::Arg> args;
};
ConfigAssignments configAssignments(const JsonObject& body);

// The update statement for the assignments (plus "updatedAt"), on the first row.
std::string configUpdateSql(const ConfigAssignments& a);

// Reads the row, seeding it with the defaults when the table is empty. At
// most one seeding insert can succeed, however many first reads race.
boost::asio::awaitable<std::variant<MatchingConfig, db::Error>> getMatchingConfig(App& app);

}  // namespace velmio::matching
