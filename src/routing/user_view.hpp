#pragma once
// How much of another user's row a reply shows. Every reply that embeds a
// user row (a booking's passenger, a ride's driver, a payment's payer) shapes
// it here, so no route decides on its own which contacts leave the service.
#include <string_view>

#include "db/rows.hpp"

namespace velmio {

enum class UserView {
  Public,   // id, name and avatar: what anyone dealing with the user sees
  Contact,  // Public and phone: the two sides of a booking while they ride together
  Full,     // every column but password: administrators
};

// Full for an administrator's role, Public for every other caller (and for none).
UserView userViewForRole(std::string_view role);

// Keeps the members the view allows; password never stays.
void shapeUser(RowMap& user, UserView view);

}  // namespace velmio
