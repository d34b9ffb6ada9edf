// Finance reports over completed rides: an overview and revenue per UTC day.
//
// The database aggregates, so a report's cost does not grow with the rows it
// would otherwise ship. Prices are summed as exact decimals (each double by
// its shortest text, which reads back to the same double) and the sum is
// converted to a double once: the figures do not depend on the order the
// database visits rows in, as a sum of doubles would (a parallel scan sums in
// a different order on every run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "auth/gates.hpp"
#include "text/float_text.hpp"
#include "routing/reply.hpp"
#include "text/time_format.hpp"
#include "finance/default_rule.hpp"
#include "finance/handlers.hpp"
#include "finance/money.hpp"
#include "db/sql_args.hpp"

namespace velmio {
namespace {

using finance::roundCents;

// "Month" is the last 30 days by the ride's creation time.
constexpr std::chrono::hours kMonthWindow{720};

// One pass over the rides: completed figures, all of them and within the
// window after $1, and the counts of open and of all rides.
constexpr const char* kRideFigures =
    "SELECT count(*) FILTER (WHERE status = 'COMPLETED') AS completed, "
    "sum(price::text::numeric) FILTER (WHERE status = 'COMPLETED') AS revenue, "
    "count(*) FILTER (WHERE status = 'COMPLETED' AND \"createdAt\" > $1) AS \"monthRides\", "
    "sum(price::text::numeric) FILTER (WHERE status = 'COMPLETED' AND \"createdAt\" > $1) AS \"monthRevenue\", "
    "count(*) FILTER (WHERE status = 'OPEN') AS open, "
    "count(*) AS total "
    "FROM \"Ride\"";
constexpr const char* kPendingBookings = "SELECT count(*) AS n FROM \"Booking\" WHERE status = 'REQUESTED'";
// Calendar days in UTC, whatever the session's time zone. The days are put in
// order here, not by the database: the planner cannot tell how few days there
// are, and asked for sorted groups it sorts every ride (on disk, at a million
// rides) instead of hashing them into a thousand days.
constexpr const char* kRevenueByDay =
    "SELECT to_char((\"createdAt\" AT TIME ZONE 'UTC')::date, 'YYYY-MM-DD') AS date, count(*) AS n, "
    "sum(price::text::numeric) AS total "
    "FROM \"Ride\" WHERE status = 'COMPLETED' GROUP BY (\"createdAt\" AT TIME ZONE 'UTC')::date";

// PostgreSQL timestamptz text, in UTC with microseconds.
std::string pgUtcText(SysTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld.%06lld+00", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(tod.hours().count()), static_cast<long long>(tod.minutes().count()),
                static_cast<long long>(tod.seconds().count()), static_cast<long long>(tod.subseconds().count()));
  return buf;
}

// An exact decimal sum as the nearest double; NULL (no rows) is 0.
double sumValue(const db::Result& r, int row, std::string_view col) {
  auto text = r.getText(row, col);
  return text ? floatOr(*text, 0) : 0;
}

std::int64_t countValue(const db::Result& r, int row, std::string_view col) {
  return r.ok() && r.rows() > row ? r.getInt(row, col).value_or(0) : 0;
}

}  // namespace

asio::awaitable<Reply> handleAdminFinance(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;

  const std::string cutoff = pgUtcText(nowUtc() - kMonthWindow);
  db::Result rides = co_await app.pool->query(kRideFigures, args(cutoff));
  if (rides.sendFailed()) co_return writeError(500, "Erro: " + rides.error()->text);
  const bool read = rides.ok() && rides.rows() == 1;
  const double revenue = read ? sumValue(rides, 0, "revenue") : 0;
  const double monthRevenue = read ? sumValue(rides, 0, "monthRevenue") : 0;
  const std::int64_t completed = countValue(rides, 0, "completed");

  auto seed = finance::ensureDefaultRule(app);
  co_await std::move(seed);

  db::Result bookings = co_await app.pool->query(kPendingBookings);

  JsonObject reply;
  reply["totalRevenue"] = roundCents(revenue);
  reply["totalCommission"] = roundCents(revenue * finance::kCommissionFactor);
  reply["monthRevenue"] = roundCents(monthRevenue);
  reply["monthCommission"] = roundCents(monthRevenue * finance::kCommissionFactor);
  reply["avgPerRide"] = completed > 0 ? roundCents(revenue / static_cast<double>(completed)) : 0.0;
  reply["driversEarning"] = roundCents(revenue * finance::kDriverShareFactor);
  reply["totalCompleted"] = completed;
  reply["openRides"] = countValue(rides, 0, "open");
  reply["totalRides"] = countValue(rides, 0, "total");
  reply["monthRides"] = countValue(rides, 0, "monthRides");
  reply["pendingBookings"] = countValue(bookings, 0, "n");
  reply["commissionRate"] = finance::kCommissionPercent;
  co_return writeJSON(200, Json(std::move(reply)));
}

asio::awaitable<Reply> handleRevenueByDay(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;

  db::Result r = co_await app.pool->query(kRevenueByDay);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  const int n = r.ok() ? r.rows() : 0;
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Year-month-day texts sort in date order.
  std::sort(order.begin(), order.end(), [&r](int a, int b) { return r.text(a, 0) < r.text(b, 0); });
  JsonArray days;
  days.reserve(n);
  for (int i : order) {
    const std::int64_t count = r.getInt(i, "n").value_or(0);
    const double total = sumValue(r, i, "total");
    JsonObject day;
    day["date"] = r.getText(i, "date").value_or("");
    day["count"] = count;
    day["avg_price"] = count > 0 ? roundCents(total / static_cast<double>(count)) : 0.0;
    day["total"] = roundCents(total);
    days.emplace_back(std::move(day));
  }
  co_return writeJSON(200, Json(std::move(days)));
}

}  // namespace velmio
