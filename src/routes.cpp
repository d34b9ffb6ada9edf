// The route table: every HTTP route of the service with its access class.
// Each subsystem declares its handlers in its own handlers.hpp.
#include "routing/route.hpp"
#include "admin/handlers.hpp"
#include "auth/handlers.hpp"
#include "bookings/handlers.hpp"
#include "ops/basic_routes.hpp"
#include "ops/openapi_route.hpp"
#include "routing/replica_routes.hpp"
#include "finance/handlers.hpp"
#include "matching/handlers.hpp"
#include "notifications/handlers.hpp"
#include "partners/handlers.hpp"
#include "chat/chat_history.hpp"
#include "chat/realtime_server.hpp"

namespace velmio {

// Builds the table anew on each call. A row holds method, path, handler and access class, and the
// class comes from the row alone: every /admin/ path here states A::Admin itself, and so do rows
// outside that prefix, such as /wallet/deposit, so a new row must name its own. Handlers written
// as calls, such as handleUpdateRow("City") or realtimeHttpHandler(), run while the table is built
// and return the handler to store; the string tells a shared handler which table it serves.
// onReplica wraps only GET rows, and a GET row left without it, such as /wallet, reads on the
// primary.
std::vector<Route> routeTable() {
  using A = Access;
  // onReplica(...): read-only routes whose callers accept data a few seconds
  // old read on a replica when there is one (routing/replica_routes.hpp); every
  // other route reads and writes on the primary.
  return {
      {"GET", "/", handleRoot, A::Public},
      {"GET", "/health", handleHealth, A::Public},
      {"GET", "/openapi.json", handleGetOpenApi, A::Public},
      // auth
      {"POST", "/auth/login", handleLogin, A::Public},
      {"POST", "/auth/register", handleRegister, A::Public},
      // matching
      {"GET", "/matching", onReplica(handleFindMatches), A::Public},
      {"POST", "/matching/publish", handlePublishRide, A::Self},
      {"GET", "/matching/config", handleGetMatchingConfig, A::Public},
      {"POST", "/matching/config", handleUpdateMatchingConfig, A::Admin},
      {"GET", "/matching/stats", onReplica(handleMatchingStats), A::Public},
      {"GET", "/matching/calculate-price", handleCalculatePrice, A::Public},
      // vehicles
      {"GET", "/vehicles/driver", handleGetDriverVehicle, A::Public},
      {"POST", "/vehicles/register", handleRegisterVehicle, A::Self},
      // reference data
      {"GET", "/admin/countries", onReplica(handleListTable("Country")), A::Admin},
      {"POST", "/admin/countries/create", handleCreateCountry, A::Admin},
      {"POST", "/admin/countries/update", handleUpdateRow("Country"), A::Admin},
      {"POST", "/admin/countries/delete", handleDeleteRow("Country"), A::Admin},
      {"GET", "/admin/states", onReplica(handleListStates), A::Admin},
      {"POST", "/admin/states/create", handleCreateState, A::Admin},
      {"POST", "/admin/states/update", handleUpdateRow("State"), A::Admin},
      {"POST", "/admin/states/delete", handleDeleteRow("State"), A::Admin},
      {"GET", "/admin/cities", onReplica(handleListCities), A::Admin},
      {"POST", "/admin/cities/create", handleCreateCity, A::Admin},
      {"POST", "/admin/cities/update", handleUpdateRow("City"), A::Admin},
      {"POST", "/admin/cities/delete", handleDeleteRow("City"), A::Admin},
      {"GET", "/energy-points", onReplica(handleListEnergyPoints), A::Public},
      {"POST", "/admin/energy-points/create", handleCreateEnergyPoint, A::Admin},
      {"POST", "/admin/energy-points/update", handleUpdateEnergyPoint, A::Admin},
      {"POST", "/admin/energy-points/delete", handleDeleteRow("EnergyPoint"), A::Admin},
      {"POST", "/admin/energy-points/toggle", handleToggleEnergyPoint, A::Admin},
      {"GET", "/admin/languages", onReplica(handleListTable("Language")), A::Admin},
      {"POST", "/admin/languages/create", handleCreateLanguage, A::Admin},
      {"POST", "/admin/languages/update", handleUpdateRow("Language"), A::Admin},
      {"POST", "/admin/languages/delete", handleDeleteLanguage, A::Admin},
      {"POST", "/admin/languages/set-default", handleSetDefaultLanguage, A::Admin},
      // bookings, trips, positions and sharing
      {"POST", "/bookings", handleCreateBooking, A::Self},
      {"GET", "/bookings/pending", handleGetPendingBookings, A::Self},
      {"GET", "/bookings/status", handleGetBookingStatus, A::SignedIn},
      {"POST", "/bookings/respond", handleRespondBooking, A::SignedIn},
      {"POST", "/rides/start-trip", handleStartTrip, A::SignedIn},
      {"POST", "/rides/complete-trip", handleCompleteTrip, A::SignedIn},
      {"POST", "/rides/share", handleShareRide, A::Public},
      {"POST", "/positions/update", handleUpdatePosition, A::Self},
      {"GET", "/positions", handleGetPosition, A::SignedIn},
      // notifications, templates and SOS
      {"GET", "/notifications", handleGetNotifications, A::Self},
      {"POST", "/notifications/read", handleMarkNotificationRead, A::SignedIn},
      {"POST", "/notifications/create", handleCreateNotification, A::Admin},
      {"POST", "/notifications/create-many", handleCreateManyNotifications, A::Admin},
      {"POST", "/notifications/send-email", handleSendEmail, A::Admin},
      {"GET", "/notifications/templates", onReplica(handleGetNotificationTemplates), A::Public},
      {"POST", "/notifications/templates/create", handleCreateNotificationTemplate, A::Admin},
      {"POST", "/notifications/sos", handleTriggerSos, A::Self},
      // chat history
      {"GET", "/chat/messages", handleChatMessages, A::SignedIn},
      {"POST", "/chat/send", handleChatSend, A::Self},
      // wallets, transactions and finance reports
      {"GET", "/admin/finance", onReplica(handleAdminFinance), A::Admin},
      {"GET", "/admin/transactions", onReplica(handleGetTransactions), A::Admin},
      {"GET", "/admin/finance/revenue-by-day", onReplica(handleRevenueByDay), A::Admin},
      {"POST", "/admin/transactions/create", handleCreateTransaction, A::Admin},
      {"POST", "/admin/transactions/refund", handleRefundTransaction, A::Admin},
      {"GET", "/wallet", handleGetWallet, A::SignedIn},
      {"POST", "/wallet/update-pix", handleUpdatePixKey, A::Self},
      {"POST", "/wallet/deposit", handleDepositWallet, A::Admin},
      {"GET", "/admin/commission-rules", onReplica(handleGetCommissionRules), A::Admin},
      {"POST", "/admin/commission-rules/create", handleCreateCommissionRule, A::Admin},
      {"POST", "/admin/commission-rules/update", handleUpdateCommissionRule, A::Admin},
      // energy partners
      {"POST", "/partners/apply", handlePartnerApply, A::SignedIn},
      {"GET", "/partners/dashboard", onReplica(handlePartnerDashboard), A::SignedIn},
      {"POST", "/partners/points/create", handleCreatePartnerPoint, A::SignedIn},
      {"POST", "/partners/chargers/toggle", handleToggleChargerStatus, A::Self},
      {"GET", "/admin/partners/pending", onReplica(handleGetPendingPartners), A::Admin},
      {"POST", "/admin/partners/approve", handleApprovePartner, A::Admin},
      // moderation, admin dashboard and settings
      {"GET", "/admin/drivers", onReplica(handleAdminDrivers), A::Admin},
      {"POST", "/admin/approve-cnh", handleApproveCNH, A::Admin},
      {"POST", "/admin/reject-cnh", handleRejectCNH, A::Admin},
      {"POST", "/admin/request-docs", handleRequestDocs, A::Admin},
      {"POST", "/admin/verify-user", handleVerifyUser, A::Admin},
      {"POST", "/admin/suspend-user", handleSuspendUser, A::Admin},
      {"POST", "/admin/verify-vehicle", handleVerifyVehicle, A::Admin},
      {"POST", "/admin/delete-ride", handleDeleteRide, A::Admin},
      {"POST", "/admin/users/create", handleCreateUser, A::Admin},
      {"POST", "/admin/users/update", handleUpdateUser, A::Admin},
      {"POST", "/admin/users/delete", handleDeleteUser, A::Admin},
      {"POST", "/admin/rides/update-status", handleUpdateRideStatus, A::Admin},
      {"GET", "/admin/dashboard", onReplica(handleAdminDashboard), A::Admin},
      {"GET", "/admin/settings", onReplica(handleGetSettings), A::Admin},
      {"POST", "/admin/settings/update", handleUpdateSetting, A::Admin},
      // realtime: access is checked per event
      {"*", "/socket.io/*", realtimeHttpHandler(), A::Public},
  };
}

}  // namespace velmio
