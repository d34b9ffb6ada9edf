#pragma once
// System settings: key/value texts served to the administration panel.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "routing/app.hpp"
#include "db/rows.hpp"

namespace velmio::admin {

// Every SystemSetting row in database order, followed by an object
// {id, key, value, updatedAt: null} for each default (base_fare "2.00", then
// price_multiplier "1.5") that was missing and has just been stored. Each
// default is stored on its own; one that cannot be stored is left out
// silently and tried again on the next read. error: the read failed.
boost::asio::awaitable<RowsResult> getSettings(App& app);

}  // namespace velmio::admin
