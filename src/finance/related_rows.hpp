#pragma once
// Transactions enriched with the rows their id columns name.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <span>
#include <vector>

#include "db/db.hpp"
#include "db/rows.hpp"
#include "routing/user_view.hpp"

namespace velmio::finance {

// One enrichment: row[key] = the row of table whose id is row[idColumn].
struct Related {
  const char* key;
  const char* table;
  const char* idColumn;
};

inline constexpr Related kPayer{"payer", "User", "payerId"};
inline constexpr Related kReceiver{"receiver", "User", "receiverId"};
inline constexpr Related kRide{"ride", "Ride", "rideId"};
inline constexpr Related kBooking{"booking", "Booking", "bookingId"};

inline constexpr Related kPeople[] = {kPayer, kReceiver};
inline constexpr Related kEverything[] = {kPayer, kReceiver, kRide, kBooking};

// Adds each key whose id column holds a non-empty text naming a row that can
// be read; a row that cannot be read only leaves its key out. User rows are
// shaped for the caller's view (the public one unless an administrator's
// route asks for more). Each row is read once per call however often it is named.
boost::asio::awaitable<void> attachRelated(db::Pool& pool, std::vector<RowMap>& rows,
                                           std::span<const Related> keys, UserView users = UserView::Public);

}  // namespace velmio::finance
