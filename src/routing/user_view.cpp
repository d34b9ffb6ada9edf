/*
 * Cuts a user row down in place to what the chosen view allows. The two narrow views keep listed
 * members only, so a column added to the table stays hidden there but does appear under Full,
 * which removes just the password.
 */
#include "routing/user_view.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace velmio {
namespace {

constexpr std::array<std::string_view, 3> kPublicMembers = {"id", "name", "avatar"};
constexpr std::array<std::string_view, 4> kContactMembers = {"id", "name", "avatar", "phone"};

template <std::size_t N>
void keepOnly(RowMap& user, const std::array<std::string_view, N>& members) {
  for (auto it = user.begin(); it != user.end();) {
    if (std::find(members.begin(), members.end(), std::string_view(it->first)) == members.end())
      it = user.erase(it);
    else
      ++it;
  }
}

}  // namespace

// The match is exact: "admin" in lower case gets Public.
UserView userViewForRole(std::string_view role) { return role == "ADMIN" ? UserView::Full : UserView::Public; }

void shapeUser(RowMap& user, UserView view) {
  switch (view) {
    case UserView::Public:
      keepOnly(user, kPublicMembers);
      break;
    case UserView::Contact:
      keepOnly(user, kContactMembers);
      break;
    case UserView::Full:
      stripPassword(user);
      break;
  }
}

}  // namespace velmio
