#pragma once
// Streaming replicas of the database, for reads that may be a few seconds
// old. Each replica has a pool of its own, sized like the primary's. A check
// every REPLICA_CHECK_MS leaves out a replica that cannot be reached, is no
// longer in recovery (it was promoted) or whose replay is more than
// REPLICA_MAX_LAG_SECONDS behind the primary, until it is fine again.
// Requests take the replicas in turn; with none fine, their reads go to the
// primary.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/db.hpp"

namespace velmio::db {

struct ReplicaSettings {
  std::chrono::milliseconds maxLag{5000};
  std::chrono::milliseconds checkInterval{500};
};

// The defaults above, with maxLag from REPLICA_MAX_LAG_SECONDS and
// checkInterval from REPLICA_CHECK_MS when they hold a positive whole number.
ReplicaSettings replicaSettingsFromEnvironment();

class Replicas {
 public:
  // One pool per URL, with the primary's pool settings (less `writes`); the replicas are
  // named "replica 1", "replica 2", ... in the log (and their statements
  // logged with that name when logStatements is set). Returns nullptr and
  // sets error when a URL cannot be parsed.
  static std::shared_ptr<Replicas> create(asio::any_io_executor ex, std::shared_ptr<Pool> primary,
                                          const std::vector<std::string>& urls, const PoolSettings& poolSettings,
                                          ReplicaSettings settings, bool logStatements, std::string& error);
  virtual ~Replicas() = default;

  // Opens the replicas' pools and starts the checks.
  virtual void start() = 0;

  // Where one request's reads go: the next replica in turn that passed its
  // last check, or the primary when none did. A statement that fails on the
  // replica runs again on the primary, and so do the request's later ones.
  // Transactions always run on the primary. primary is the request's own
  // view of the primary's pool (the one its handler was given).
  virtual std::shared_ptr<Pool> forRequest(std::shared_ptr<Pool> primary) = 0;
};

// Where writes go from a handler whose reads may be on a replica: the
// primary behind a request's replica reads, or the pool itself.
Pool& primaryOf(Pool& pool);

}  // namespace velmio::db
