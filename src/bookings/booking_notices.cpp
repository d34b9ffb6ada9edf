/*
 * Picks the recipient and builds the Portuguese text for a booking's two notifications, reading
 * both from the booking and the "ride", "driver" and "passenger" objects nested in it. The two
 * notify functions find the recipient's id, build the message and await notify, which passes
 * everything to createNotification. Without a recipient id they finish quietly and nothing is
 * sent.
 */
#include "bookings/booking_notices.hpp"

#include <utility>

#include "bookings/enrich.hpp"
#include "notifications/handlers.hpp"

namespace velmio {
namespace {

// userId and message are taken by value so the coroutine owns them across its suspension. title
// stays a view, which holds because the callers pass constants with static storage.
asio::awaitable<void> notify(App& app, std::string userId, std::string_view title, std::string message) {
  if (userId.empty()) co_return;
  auto op = createNotification(app, std::move(userId), std::string(title), std::move(message));
  co_await std::move(op);
}

}  // namespace

std::string bookingRequestedMessage(const RowMap& booking) {
  std::string name = "Passageiro";
  if (const RowMap* passenger = objectMember(booking, "passenger"))
    if (const std::string* n = textMember(*passenger, "name"); n && !n->empty()) name = *n;
  return "O passageiro " + name + " solicitou um par.";
}

std::string bookingAnsweredMessage(const RowMap& booking, std::string_view status) {
  std::string driverPart = "O condutor";
  if (const RowMap* ride = objectMember(booking, "ride"))
    if (const RowMap* driver = objectMember(*ride, "driver"))
      if (const std::string* n = textMember(*driver, "name")) driverPart += " " + *n;
  // Any status other than ACCEPTED reads as a refusal, so callers must pass a checked answer. With
  // driver "Rui" and ACCEPTED the text is "O condutor Rui ACEITOU".
  return driverPart + " " + (status == "ACCEPTED" ? "ACEITOU" : "REJEITOU");
}

asio::awaitable<void> notifyBookingRequested(App& app, const RowMap& booking) {
  const RowMap* ride = objectMember(booking, "ride");
  const std::string* driverId = ride ? textMember(*ride, "driverId") : nullptr;
  if (!driverId) co_return;
  auto op = notify(app, *driverId, kBookingRequestedTitle, bookingRequestedMessage(booking));
  co_await std::move(op);
}

asio::awaitable<void> notifyBookingAnswered(App& app, const RowMap& booking, std::string status) {
  const std::string* passengerId = textMember(booking, "passengerId");
  if (!passengerId) co_return;
  auto op = notify(app, *passengerId, kBookingAnsweredTitle, bookingAnsweredMessage(booking, status));
  co_await std::move(op);
}

}  // namespace velmio
