#pragma once
// Lists of PostgreSQL URLs in one environment variable.
#include <string>
#include <vector>

namespace velmio {

// The URLs of a comma-separated list, each cleaned like DATABASE_URL
// (sanitizePgURL). A comma starts a new URL only where "postgres://" or
// "postgresql://" follows it, so a URL naming several hosts
// ("postgresql://a:5432,b:5432/db") stays whole; empty entries are skipped.
std::vector<std::string> splitPgURLs(const std::string& list);

// DATABASE_REPLICA_URLS split as above; empty when unset.
std::vector<std::string> replicaUrlsFromEnvironment();

}  // namespace velmio
