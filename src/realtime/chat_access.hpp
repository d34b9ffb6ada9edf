#pragma once
// Who may read and write a booking's chat.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <string>

#include "auth/token.hpp"
#include "core/app.hpp"

namespace velmio {

// True for ADMIN tokens and for the booking's passenger and its ride's
// driver. A booking that cannot be read admits nobody else.
boost::asio::awaitable<bool> mayUseBookingChat(App& app, const JwtClaims& claims, const std::string& bookingId);

}  // namespace velmio
