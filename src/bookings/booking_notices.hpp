#pragma once
// The notifications a booking sends: to the ride's driver when a seat is
// requested, to the passenger when the driver answers.
#include <string>
#include <string_view>

#include "routing/app.hpp"
#include "routing/route.hpp"
#include "db/rows.hpp"

namespace velmio {

inline constexpr std::string_view kBookingRequestedTitle = "Nova Solicitacao!";
inline constexpr std::string_view kBookingAnsweredTitle = "Solicitacao respondida!";

// Texts built from an enriched booking ("passenger", "ride" with "driver").
std::string bookingRequestedMessage(const RowMap& booking);
std::string bookingAnsweredMessage(const RowMap& booking, std::string_view status);

// Stores and pushes them; a failure leaves the booking's reply as it is.
asio::awaitable<void> notifyBookingRequested(App& app, const RowMap& booking);
asio::awaitable<void> notifyBookingAnswered(App& app, const RowMap& booking, std::string status);

}  // namespace velmio
