#pragma once
// Routes whose reads go to a streaming replica. In the route table a
// handler wrapped in onReplica() marks a route that only reads and whose
// callers accept data a few seconds old. With replicas in use (useReplicas),
// such a handler gets an App whose pool is the replica the request was
// given (Replicas::forRequest); without them, nothing changes. What must
// still be written by such a route (a default row it stores when missing)
// goes to db::primaryOf(*app.pool). Every other route reads and writes on
// the primary.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "routing/route.hpp"

namespace velmio {

namespace db {
class Pool;
class Replicas;
}

struct OnReplica {
  Handler handler;
  asio::awaitable<Reply> operator()(App& app, const Request& req) const;
};

inline Handler onReplica(Handler handler) { return OnReplica{std::move(handler)}; }

// True for a handler made by onReplica (the route table dump shows it).
inline bool readsOnReplica(const Handler& handler) { return handler.target<OnReplica>() != nullptr; }

// The replicas every onReplica route reads from. Call once, before serving.
void useReplicas(std::shared_ptr<db::Replicas> replicas);

// At start-up: with DB_LOG_STATEMENTS=1, wraps the primary's pool so that
// its statements are logged; with DATABASE_REPLICA_URLS, opens the
// replicas' pools, starts their checks and calls useReplicas. Returns the
// primary's pool to use, or nullptr with error set when a replica's URL
// cannot be parsed.
std::shared_ptr<db::Pool> startReplicaReads(boost::asio::any_io_executor ex, std::shared_ptr<db::Pool> primary,
                                            std::string& error);

}  // namespace velmio
