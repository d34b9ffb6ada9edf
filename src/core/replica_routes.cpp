#include "core/replica_routes.hpp"

#include "core/db_replicas.hpp"
#include "core/db_statement_log.hpp"
#include "core/pg_url_list.hpp"

namespace velmio {
namespace {

// Set once before serving, read only afterwards.
std::shared_ptr<db::Replicas> replicaSet;

}  // namespace

void useReplicas(std::shared_ptr<db::Replicas> replicas) { replicaSet = std::move(replicas); }

std::shared_ptr<db::Pool> startReplicaReads(boost::asio::any_io_executor ex, std::shared_ptr<db::Pool> primary,
                                            std::string& error) {
  const bool logStatements = db::statementLogFromEnvironment();
  if (logStatements) primary = db::withStatementLog(std::move(primary), "primary");
  const auto urls = replicaUrlsFromEnvironment();
  if (urls.empty()) return primary;
  auto replicas = db::Replicas::create(ex, primary, urls, db::poolSettingsFromEnvironment(),
                                       db::replicaSettingsFromEnvironment(), logStatements, error);
  if (!replicas) return nullptr;
  replicas->start();
  useReplicas(std::move(replicas));
  return primary;
}

// The request's own App lives in this frame, which outlasts everything the
// handler starts (handlers wait for their parallel reads).
asio::awaitable<Reply> OnReplica::operator()(App& app, const Request& req) const {
  if (!replicaSet) {
    auto op = handler(app, req);
    co_return co_await std::move(op);
  }
  App own = app;
  own.pool = replicaSet->forRequest(app.pool);
  auto op = handler(own, req);
  co_return co_await std::move(op);
}

}  // namespace velmio
