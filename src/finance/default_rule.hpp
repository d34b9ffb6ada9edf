#pragma once
// The default commission rule "Padrao", created when no rule exists.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "routing/app.hpp"

namespace velmio::finance {

// Creates the rule "Padrao" (15 per cent) when the table of rules is empty or
// cannot be read. Requests arriving together on an empty table create one
// rule. Failures are ignored: the caller's reply does not depend on them.
boost::asio::awaitable<void> ensureDefaultRule(App& app);

}  // namespace velmio::finance
