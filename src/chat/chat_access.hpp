#pragma once
// Who may read and write a booking's chat.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "auth/token.hpp"
#include "routing/app.hpp"
#include "db/db.hpp"

namespace velmio {

struct ChatAccess {
  bool allowed = false;
  std::optional<db::Error> error;  // the participants could not be looked up
};

// Allowed for ADMIN tokens and for the booking's passenger and its ride's
// driver. A booking that cannot be found admits nobody else.
boost::asio::awaitable<ChatAccess> bookingChatAccess(App& app, const JwtClaims& claims, const std::string& bookingId);

// As bookingChatAccess, with a failed lookup admitting nobody but ADMIN.
boost::asio::awaitable<bool> mayUseBookingChat(App& app, const JwtClaims& claims, const std::string& bookingId);

}  // namespace velmio
