#pragma once
// Administration route handlers: moderation, the dashboard, system settings,
// the generic table routes and reference data. All admin only unless noted.
#include <string>

#include "routing/route.hpp"

namespace velmio {

// Generic table routes, each bound to one fixed table (admin only).
// GET: every row of the table.
Handler handleListTable(std::string table);
// POST {id, column: value, ...}: changes the named columns of one row.
Handler handleUpdateRow(std::string table);
// POST {id}: deletes one row and answers its last state.
Handler handleDeleteRow(std::string table);

// Geography.
asio::awaitable<Reply> handleCreateCountry(App& app, const Request& req);
asio::awaitable<Reply> handleListStates(App& app, const Request& req);
asio::awaitable<Reply> handleCreateState(App& app, const Request& req);
asio::awaitable<Reply> handleListCities(App& app, const Request& req);
asio::awaitable<Reply> handleCreateCity(App& app, const Request& req);

// Energy points (the list is public; the rest admin only).
asio::awaitable<Reply> handleListEnergyPoints(App& app, const Request& req);
asio::awaitable<Reply> handleCreateEnergyPoint(App& app, const Request& req);
asio::awaitable<Reply> handleUpdateEnergyPoint(App& app, const Request& req);
asio::awaitable<Reply> handleToggleEnergyPoint(App& app, const Request& req);

// Languages of the notification templates.
asio::awaitable<Reply> handleCreateLanguage(App& app, const Request& req);
asio::awaitable<Reply> handleDeleteLanguage(App& app, const Request& req);
asio::awaitable<Reply> handleSetDefaultLanguage(App& app, const Request& req);

// Moderation of users, drivers, vehicles and rides.
asio::awaitable<Reply> handleAdminDrivers(App& app, const Request& req);
asio::awaitable<Reply> handleApproveCNH(App& app, const Request& req);
asio::awaitable<Reply> handleRejectCNH(App& app, const Request& req);
asio::awaitable<Reply> handleRequestDocs(App& app, const Request& req);
asio::awaitable<Reply> handleVerifyUser(App& app, const Request& req);
asio::awaitable<Reply> handleSuspendUser(App& app, const Request& req);
asio::awaitable<Reply> handleVerifyVehicle(App& app, const Request& req);
asio::awaitable<Reply> handleDeleteRide(App& app, const Request& req);
asio::awaitable<Reply> handleCreateUser(App& app, const Request& req);
asio::awaitable<Reply> handleUpdateUser(App& app, const Request& req);
asio::awaitable<Reply> handleDeleteUser(App& app, const Request& req);
asio::awaitable<Reply> handleUpdateRideStatus(App& app, const Request& req);

// The panel's opening view: headline counts and the tables it edits.
asio::awaitable<Reply> handleAdminDashboard(App& app, const Request& req);

// System settings (key/value texts).
asio::awaitable<Reply> handleGetSettings(App& app, const Request& req);
asio::awaitable<Reply> handleUpdateSetting(App& app, const Request& req);

}  // namespace velmio
