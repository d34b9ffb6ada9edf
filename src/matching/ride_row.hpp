#pragma once
// Reading one row of a table as a row map by its id.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "routing/app.hpp"
#include "db/rows.hpp"

namespace velmio::matching {

// All columns of the "Ride" row with that id; the error text, or
// "registro <id> nao encontrado" when there is none.
boost::asio::awaitable<std::variant<RowMap, std::string>> loadRide(App& app, std::string_view id);

}  // namespace velmio::matching
