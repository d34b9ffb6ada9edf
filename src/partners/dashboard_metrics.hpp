#pragma once
// The partner dashboard's figures, summed over the nested points, chargers
// and recharge sessions of one profile.
#include <cstdint>

#include "json/json.hpp"
#include "routing/row_writer.hpp"

namespace velmio::partners {

// Fixed shares of a partner's recharge earnings: the partner's and the platform's.
constexpr double kPartnerShare = 0.85;
constexpr double kPlatformShare = 0.15;

struct DashboardTally {
  std::int64_t points = 0;
  std::int64_t chargers = 0;
  std::int64_t available = 0;
  std::int64_t occupied = 0;
  std::int64_t sessions = 0;
  double kwh = 0;    // unrounded sum of kwhDelivered
  double gross = 0;  // unrounded sum of totalCost
};

// Counts points, the chargers read for them and the sessions read for those
// chargers. Session amounts count when they are numbers or decimal texts.
// A result that holds an error counts as no rows.
DashboardTally tallyRows(std::int64_t points, const RowWriter& chargers, const RowWriter& sessions);

// The nine metrics: five counts, then energy, gross, net and commission,
// the last two taken from the unrounded gross sum.
Json metricsJson(const DashboardTally& t);

}  // namespace velmio::partners
