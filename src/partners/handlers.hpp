#pragma once
// Routes of the energy-partner programme: applications and their approval,
// partner points, charger status and the partner dashboard.
#include "routing/route.hpp"

namespace velmio {

// POST /partners/apply (signed in): the caller's partner application.
asio::awaitable<Reply> handlePartnerApply(App& app, const Request& req);
// GET /admin/partners/pending (admin): profiles not yet verified, with their users.
asio::awaitable<Reply> handleGetPendingPartners(App& app, const Request& req);
// POST /admin/partners/approve (admin): sets a profile's verification and tells the partner.
asio::awaitable<Reply> handleApprovePartner(App& app, const Request& req);

// POST /partners/points/create (signed in): a point of the caller's profile and its public twin.
asio::awaitable<Reply> handleCreatePartnerPoint(App& app, const Request& req);
// POST /partners/chargers/toggle (signed in; the charger's owner or an admin).
asio::awaitable<Reply> handleToggleChargerStatus(App& app, const Request& req);
// GET /partners/dashboard (signed in): the caller's profile, points, chargers, sessions and figures.
asio::awaitable<Reply> handlePartnerDashboard(App& app, const Request& req);

}  // namespace velmio
