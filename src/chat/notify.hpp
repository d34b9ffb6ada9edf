#pragma once
// Realtime notifications for the rest of the service.
#include <string>

#include "json/json.hpp"

namespace velmio {

// Emits the event "notification" with payload as its one argument to the
// user room "user:" + userId of the /chat namespace. Fire-and-forget: callable
// from any thread, does nothing before the realtime server is set up or when
// nobody is in the room.
void SendNotification(const std::string& userId, const Json& payload);

}  // namespace velmio
