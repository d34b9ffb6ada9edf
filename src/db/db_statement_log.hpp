#pragma once
// A pool that writes each statement's text to the process log, after the
// name of the server it runs on ("statement on replica 1: SELECT ..."), and
// then runs it on the pool it wraps. For finding where each route's
// statements run (DB_LOG_STATEMENTS=1); never meant for production.
#include <memory>
#include <string>

#include "db/db.hpp"

namespace velmio::db {

// True when DB_LOG_STATEMENTS is "1".
bool statementLogFromEnvironment();

std::shared_ptr<Pool> withStatementLog(std::shared_ptr<Pool> pool, std::string serverName);

}  // namespace velmio::db
