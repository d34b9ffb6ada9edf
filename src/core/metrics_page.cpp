/*
 * Renders the service's figures as one text page in the Prometheus style: a family line with type
 * and help, followed by that family's samples. The entry point at the end passes a single
 * MetricsText through one writer per subject, and each writer appends its families to it. Figures
 * come from two places: sources the caller may leave null, whose families are then absent, and the
 * process-wide event counters, which are written on every page. The writers only read, and no lock
 * spans them, so figures on one page can stem from slightly different moments.
 */
#include "core/metrics_page.hpp"

#include <string_view>

#include "core/build_info.hpp"
#include "core/connection_cap.hpp"
#include "core/db_unavailable.hpp"
#include "core/event_counters.hpp"
#include "core/http_body_budget.hpp"
#include "core/http_metrics.hpp"
#include "core/metrics_text.hpp"
#include "core/process_stats.hpp"

namespace velmio {
namespace {

// Relaxed is enough because each counter is shown by itself and no other data is reached through
// it.
constexpr auto kRelaxedRead = std::memory_order_relaxed;

// Serves the signed, unsigned and int counters alike. A double holds whole numbers exactly up to
// 2^53, so larger counts would be rounded.
template <class T>
double value(const std::atomic<T>& a) {
  return static_cast<double>(a.load(kRelaxedRead));
}

void writeHttp(MetricsText& out, const HttpMetrics& http) {
  // Taken once and used for both families below, so the request counts and the durations come from
  // the same snapshot.
  const auto routes = http.snapshot();
  out.family("velmio_http_requests_total", "counter",
             "HTTP requests answered, by method, route of the route table (\"unmatched\" for paths it lacks) and status.");
  for (const auto& r : routes)
    for (const auto& c : r.requests) {
      // A stored status of 0 stands for no particular code and is labelled "other".
      const std::string status = c.status ? std::to_string(c.status) : "other";
      out.sample("velmio_http_requests_total", {{"method", c.method}, {"route", r.route}, {"status", status}},
                 static_cast<double>(c.count));
    }
  out.family("velmio_http_request_duration_seconds", "histogram",
             "Time from a request's arrival to its reply being ready, by route.");
  // A second pass over the routes, because the samples of a family must stand together under its
  // header; merging it with the loop above would mix the two families.
  for (const auto& r : routes) {
    // A route without a measured duration gets no histogram, though its request counts may still
    // appear above.
    if (!r.observed) continue;
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < HttpMetrics::kBuckets; ++b) {
      // The snapshot counts each bucket separately, while the format wants every bucket to include
      // the ones below it: counts of 2, 3 and 1 are written as 2, 5 and 6.
      cumulative += r.buckets[b];
      // An index past the last bound is the open-ended bucket, which the format requires to be
      // spelled "+Inf".
      const std::string le = b < HttpMetrics::kBucketBounds.size() ? metricNumber(HttpMetrics::kBucketBounds[b]) : "+Inf";
      out.sample("velmio_http_request_duration_seconds_bucket", {{"route", r.route}, {"le", le}},
                 static_cast<double>(cumulative));
    }
    out.sample("velmio_http_request_duration_seconds_sum", {{"route", r.route}}, r.seconds);
    // Prometheus expects this count to equal the "+Inf" bucket, so a change to how durations are
    // recorded must keep observed in step with the buckets.
    out.sample("velmio_http_request_duration_seconds_count", {{"route", r.route}}, static_cast<double>(r.observed));
  }
  out.family("velmio_http_requests_in_flight", "gauge", "HTTP requests being handled now (WebSocket connections not included).");
  // Read live rather than from the snapshot.
  out.sample("velmio_http_requests_in_flight", static_cast<double>(http.inFlight()));
}

void writeBudget(MetricsText& out, BodyBudget& budget) {
  out.family("velmio_http_body_budget_used_bytes", "gauge", "Bytes of the request-body budget held by requests now.");
  out.sample("velmio_http_body_budget_used_bytes", static_cast<double>(budget.inUse()));
  out.family("velmio_http_body_budget_capacity_bytes", "gauge", "Bytes of request bodies the process holds at most.");
  out.sample("velmio_http_body_budget_capacity_bytes", static_cast<double>(budget.capacity()));
  out.family("velmio_http_body_budget_waiting", "gauge", "Requests waiting for room in the request-body budget.");
  // The figures of this group come from separate calls, so under load they need not describe the
  // same instant.
  out.sample("velmio_http_body_budget_waiting", static_cast<double>(budget.waiting()));
}

void writeConnections(MetricsText& out, const ConnectionCap& cap) {
  out.family("velmio_http_connections", "gauge", "Client connections the service's listener holds now (realtime ones included).");
  out.sample("velmio_http_connections", static_cast<double>(cap.open()));
  out.family("velmio_http_connections_capacity", "gauge",
             "Client connections the listener holds at most, in all and from one address.");
  // Both limits share a family and differ by scope, so adding them up has no meaning; the open
  // connections above compare with the total one.
  out.sample("velmio_http_connections_capacity", {{"scope", "total"}}, static_cast<double>(cap.settings().total));
  out.sample("velmio_http_connections_capacity", {{"scope", "address"}}, static_cast<double>(cap.settings().perAddress));
}

void writeRefusals(MetricsText& out, const EventCounters& c) {
  out.family("velmio_http_refusals_total", "counter",
             "Connections closed and requests refused by the HTTP layer's limits before any handler, by cause.");
  // The index ties a name to its counter, so a new cause needs its name at the same position as in
  // the enum. An entry left out at the end of the names array would be a null pointer here. Causes
  // that never happened are written as 0, which lets a rate be computed from the first occurrence.
  for (std::size_t i = 0; i < kHttpRefusalNames.size(); ++i)
    out.sample("velmio_http_refusals_total", {{"cause", kHttpRefusalNames[i]}}, value(c.httpRefusals[i]));
}

void writeDatabase(MetricsText& out, const db::Pool& pool) {
  // One call yields the figures for all the samples below, instead of a call to the pool for each
  // state.
  const db::PoolFigures f = pool.figures();
  out.family("velmio_db_pool_connections", "gauge", "Database connections of the pool, by state.");
  out.sample("velmio_db_pool_connections", {{"state", "idle"}}, f.idle);
  out.sample("velmio_db_pool_connections", {{"state", "busy"}}, f.busy);
  out.sample("velmio_db_pool_connections", {{"state", "connecting"}}, f.connecting);
  out.family("velmio_db_pool_waiting", "gauge", "Statements waiting for a database connection.");
  out.sample("velmio_db_pool_waiting", f.waiting);
}

void writeCounters(MetricsText& out, const EventCounters& c) {
  out.family("velmio_db_statement_failures_total", "counter",
             "Statements that failed: kind \"send\" could not be sent (no connection, a wait that ran out), "
             "kind \"run\" failed while running.");
  // The two kinds are kept apart because they tell different things: "send" points at reaching the
  // database, "run" at the statement or its execution.
  out.sample("velmio_db_statement_failures_total", {{"kind", "send"}}, value(c.statementsUnsent));
  out.sample("velmio_db_statement_failures_total", {{"kind", "run"}}, value(c.statementsFailed));
  out.family("velmio_db_failovers_total", "counter",
             "Times the primary's pool reached a primary again after losing it, or found it at another address.");
  out.sample("velmio_db_failovers_total", value(c.dbFailovers));
  out.family("velmio_db_refusals_total", "counter",
             "Statements refused while the primary was away or changing, by cause: no_primary (no server taking "
             "writes, or its connection died before the statement could count), read_only (refused by a server "
             "now in recovery), ack_lost (sent, then the connection died: it may have committed).");
  // None has no slot in dbRefusals, so a cause is found one below its enum value. A new cause
  // needs a wider array, a name in unavailableName and a place in this list, or it won't be shown.
  for (auto cause : {db::Unavailable::NoPrimary, db::Unavailable::ReadOnly, db::Unavailable::AckLost})
    out.sample("velmio_db_refusals_total", {{"cause", db::unavailableName(cause)}},
               value(c.dbRefusals[static_cast<std::size_t>(cause) - 1]));

  out.family("velmio_realtime_sessions", "gauge", "Realtime sessions open now, by transport.");
  // A session is counted under its current transport, so one that moves from polling to websocket
  // shifts between these samples and their sum stays the number of open sessions.
  out.sample("velmio_realtime_sessions", {{"transport", "polling"}}, value(c.pollingSessions));
  out.sample("velmio_realtime_sessions", {{"transport", "websocket"}}, value(c.websocketSessions));
  out.family("velmio_realtime_joins_refused_total", "counter", "Room joins refused, by kind of room.");
  out.sample("velmio_realtime_joins_refused_total", {{"room", "booking"}}, value(c.bookingJoinsRefused));
  out.sample("velmio_realtime_joins_refused_total", {{"room", "user"}}, value(c.userJoinsRefused));
  out.family("velmio_realtime_events_delivered_total", "counter", "Realtime events handed to a connected client.");
  out.sample("velmio_realtime_events_delivered_total", value(c.eventsDelivered));

  out.family("velmio_redis_connected", "gauge",
             "1 while realtime rooms are shared with other processes through Redis; 0 otherwise, or without REDIS_URL.");
  out.sample("velmio_redis_connected", value(c.redisConnected));
  out.family("velmio_redis_messages_published_total", "counter", "Messages this process published on Redis.");
  out.sample("velmio_redis_messages_published_total", value(c.redisPublished));
  out.family("velmio_redis_messages_received_total", "counter", "Messages received from Redis, this process's own room messages excepted.");
  out.sample("velmio_redis_messages_received_total", value(c.redisReceived));
  out.family("velmio_redis_emits_dropped_total", "counter",
             "Room emits that did not reach the other processes: Redis unreachable (paused) or too slow (backlog).");
  // The reasons are separate causes of the same loss, so their sum is the number of room emits
  // that didn't go out to other processes.
  out.sample("velmio_redis_emits_dropped_total", {{"reason", "paused"}}, value(c.emitsDroppedPaused));
  out.sample("velmio_redis_emits_dropped_total", {{"reason", "backlog"}}, value(c.emitsDroppedBacklog));

  out.family("velmio_auth_refusals_total", "counter",
             "Logins and registrations refused before any password work, by cause (429, or 503 for hashing_queue).");
  // The table holds pointers because an atomic can't be copied. They point into c, which outlives
  // this local table.
  const std::pair<const char*, const std::atomic<std::uint64_t>*> refusals[] = {
      {"account", &c.refusedAccount},     {"account_all", &c.refusedAccountAll},
      {"address", &c.refusedAddress},     {"address_busy", &c.refusedAddressBusy},
      {"registrations", &c.refusedRegistrations}, {"hashing_queue", &c.refusedHashingQueue}};
  for (const auto& [cause, counter] : refusals)
    out.sample("velmio_auth_refusals_total", {{"cause", cause}}, value(*counter));
}

void writeProcess(MetricsText& out) {
  const auto s = readProcessStats();
  // Without readable statistics the whole group is left out, since zeros would look like real
  // figures.
  if (!s) return;
  // These names lack the velmio_ prefix because they are the standard process metrics of
  // Prometheus clients, which common dashboards look for by name.
  out.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  out.sample("process_cpu_seconds_total", s->cpuSeconds);
  out.family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
  out.sample("process_start_time_seconds", s->startTime);
  out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.sample("process_resident_memory_bytes", static_cast<double>(s->residentBytes));
  out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  out.sample("process_virtual_memory_bytes", static_cast<double>(s->virtualBytes));
  out.family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.sample("process_open_fds", static_cast<double>(s->openFds));
  out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  out.sample("process_max_fds", static_cast<double>(s->maxFds));
}

}  // namespace

// A null source skips its writer, so a caller can render a page with only the parts it has. The
// event counters need no source, as they are reached through eventCounters().
std::string renderMetrics(const MetricsSources& sources) {
  MetricsText out;
  if (sources.http) writeHttp(out, *sources.http);
  if (sources.budget) writeBudget(out, *sources.budget);
  if (sources.connections) writeConnections(out, *sources.connections);
  writeRefusals(out, eventCounters());
  if (sources.pool) writeDatabase(out, *sources.pool);
  writeCounters(out, eventCounters());
  writeProcess(out);
  out.family("velmio_build_info", "gauge", "The build this process runs: version and source commit; always 1.");
  // The information is in the labels; the constant 1 lets a query multiply another metric by this
  // one to attach the version to it.
  out.sample("velmio_build_info", {{"version", buildVersion()}, {"commit", buildCommit()}}, 1);
  return out.take();
}

}  // namespace velmio
