#pragma once
// Replies shared by the reference-data handlers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "json/json.hpp"
#include "routing/route.hpp"

namespace velmio::admin {

// Runs an INSERT ... RETURNING * and answers 201 with the stored row; 404 in
// our words when a foreign key names no row (missingRowReply); else 500
// "Erro: " + the database error, whether the statement could not be sent or
// the database refused the row.
asio::awaitable<Reply> insertReply(App& app, std::string_view sql, std::vector<db::Arg> args);

// Runs a SELECT and answers 200 with its rows ([] when none), or 500
// "Erro: " + the database error.
asio::awaitable<Reply> listReply(App& app, std::string_view sql, std::vector<db::Arg> args = {});

// For UPDATE/DELETE ... RETURNING * on one row: 500 "Erro: " when the statement
// could not be sent; 404 with an empty message when no row came back (which
// includes a change the database refused while running); else 200 with the row.
asio::awaitable<Reply> changedRowReply(App& app, std::string_view sql, std::vector<db::Arg> args);

// The row an update body names: its "id" member when that is a non-empty
// text; a number, null or missing id names no row.
std::optional<std::string> textId(const JsonObject& body);

}  // namespace velmio::admin
