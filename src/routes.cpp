// The route table: every HTTP route of the service with its access class.
// Each subsystem declares its handlers in its own handlers.hpp.
#include "core/route.hpp"
#include "admin/handlers.hpp"
#include "auth/handlers.hpp"
#include "bookings/handlers.hpp"
#include "core/basic_routes.hpp"
#include "matching/handlers.hpp"
#include "notifications/handlers.hpp"
#include "realtime/server.hpp"

namespace velmio {

std::vector<Route> routeTable() {
  using A = Access;
  return {
      {"GET", "/", handleRoot, A::Public},
      {"GET", "/health", handleHealth, A::Public},
      // auth
      {"POST", "/auth/login", handleLogin, A::Public},
      {"POST", "/auth/register", handleRegister, A::Public},
      // matching
      {"GET", "/matching", handleFindMatches, A::Public},
      {"POST", "/matching/publish", handlePublishRide, A::Self},
      {"GET", "/matching/config", handleGetMatchingConfig, A::Public},
      {"POST", "/matching/config", handleUpdateMatchingConfig, A::Admin},
      {"GET", "/matching/stats", handleMatchingStats, A::Public},
      {"GET", "/matching/calculate-price", handleCalculatePrice, A::Public},
      // vehicles
      {"GET", "/vehicles/driver", handleGetDriverVehicle, A::Public},
      {"POST", "/vehicles/register", handleRegisterVehicle, A::Self},
      // reference data
      {"GET", "/admin/countries", handleListTable("Country"), A::Admin},
      {"POST", "/admin/countries/create", handleCreateCountry, A::Admin},
      {"POST", "/admin/countries/update", handleUpdateRow("Country"), A::Admin},
      {"POST", "/admin/countries/delete", handleDeleteRow("Country"), A::Admin},
      {"GET", "/admin/states", handleListStates, A::Admin},
      {"POST", "/admin/states/create", handleCreateState, A::Admin},
      {"POST", "/admin/states/update", handleUpdateRow("State"), A::Admin},
      {"POST", "/admin/states/delete", handleDeleteRow("State"), A::Admin},
      {"GET", "/admin/cities", handleListCities, A::Admin},
      {"POST", "/admin/cities/create", handleCreateCity, A::Admin},
      {"POST", "/admin/cities/update", handleUpdateRow("City"), A::Admin},
      {"POST", "/admin/cities/delete", handleDeleteRow("City"), A::Admin},
      {"GET", "/energy-points", handleListEnergyPoints, A::Public},
      {"POST", "/admin/energy-points/create", handleCreateEnergyPoint, A::Admin},
      {"POST", "/admin/energy-points/update", handleUpdateEnergyPoint, A::Admin},
      {"POST", "/admin/energy-points/delete", handleDeleteRow("EnergyPoint"), A::Admin},
      {"POST", "/admin/energy-points/toggle", handleToggleEnergyPoint, A::Admin},
      {"GET", "/admin/languages", handleListTable("Language"), A::Admin},
      {"POST", "/admin/languages/create", handleCreateLanguage, A::Admin},
      {"POST", "/admin/languages/update", handleUpdateRow("Language"), A::Admin},
      {"POST", "/admin/languages/delete", handleDeleteLanguage, A::Admin},
      {"POST", "/admin/languages/set-default", handleSetDefaultLanguage, A::Admin},
      // bookings, trips, positions and sharing
      // notifications, templates and SOS
      {"POST", "/notifications/create", handleCreateNotification, A::Public},
      // chat history
      // wallets, transactions and finance reports
      // energy partners
      // moderation, admin dashboard and settings
      // realtime: access is checked per event
      {"*", "/socket.io/*", realtimeHttpHandler(), A::Public},
  };
}

}  // namespace velmio
