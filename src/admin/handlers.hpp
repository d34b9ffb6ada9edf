#pragma once
// Administration route handlers: the generic table routes and reference data.
#include <string>

#include "core/route.hpp"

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

}  // namespace velmio
