#pragma once
// The candidate statement of the match search and the reading of its rows.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/db.hpp"
#include "text/time_format.hpp"
#include "matching/search_box.hpp"

namespace velmio::matching {

// One candidate row.
struct Candidate {
  std::string rideId;
  std::string driverId;
  std::string originName;
  double originLat = 0;
  double originLng = 0;
  std::string destName;
  double destLat = 0;
  double destLng = 0;
  double price = 0;
  std::int64_t seats = 0;
  SysTime startTime{};
  std::string driverName;
  std::string driverAvatar;
  std::string vehicleModel;
  std::string vehiclePlate;
};

inline constexpr const char* kDefaultVehicleModel = "Xiaomi Scooter Pro 4";

// Every open ride that starts at or after the threshold ($1), with its driver
// and each verified vehicle of that driver.
extern const char* const kCandidatesSql;
// The same, limited to rides whose coordinates fall in the search box
// ($2, $3: the origin's and the destination's box as PostgreSQL box text over
// point(longitude, latitude)), plus every ride with a coordinate outside the
// usual ranges (or NaN), which the distance formula may still accept.
extern const char* const kBoundedCandidatesSql;

struct CandidateQuery {
  const char* sql;
  std::vector<db::Arg> args;
};
// The bounded statement when a box exists, else the unbounded one.
CandidateQuery candidateQuery(SysTime threshold, const std::optional<SearchBox>& box);

// Reads one row; the scan error text when a value the record holds without
// null is NULL or unreadable.
std::variant<Candidate, std::string> readCandidate(const db::Result& r, int row);

}  // namespace velmio::matching
