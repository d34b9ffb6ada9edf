/*
 * A coroutine loop reads the rights from the database, builds a fresh snapshot, installs it and
 * sleeps on a timer until the next round. Other threads reach the loop only through one
 * mutex-guarded state: a nudge sets a flag there and cancels the timer, so it counts whether the
 * loop is querying or sleeping. A local change of rights runs the same refresh directly, beside
 * the loop, and tickets settle which result stays.
 */
#include "auth/rights_refresh.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "auth/rights.hpp"
#include "base/env_number.hpp"
#include "base/log.hpp"

namespace velmio {

namespace asio = boost::asio;

// Suspended users, administrators, and the subjects asked about. Without an
// index on suspended or role this is one pass over the table, reading three
// narrow columns; the ids asked about are matched through a hashed array.
const char* const kRightsSnapshotSql =
    R"(SELECT id, role = 'ADMIN'::"UserRole" AS admin, suspended, id = ANY($1::text[]) AS asked FROM "User" )"
    R"(WHERE suspended OR role = 'ADMIN'::"UserRole" OR id = ANY($1::text[]))";

namespace {

constexpr std::chrono::milliseconds kRetryAfterFailure{500};

// A text[] literal: every element quoted, quotes and backslashes escaped.
std::string arrayLiteral(const std::vector<std::string>& ids) {
  // The ids a and b"c give {"a","b\"c"}; an empty list gives {}, which matches no row.
  std::string out = "{";
  for (const std::string& id : ids) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    for (char c : id) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

// The mutex guards every field. Callbacks are copied out and called after it is released, because
// it is not recursive: a hook that nudged would otherwise deadlock.
struct Loop {
  std::mutex mutex;
  std::shared_ptr<asio::steady_timer> timer;
  bool pending = false;  // a nudge came while a refresh ran
  std::function<void(std::string_view)> notifier;
  std::vector<std::function<void()>> hooks;
};

Loop& loop() {
  static Loop l;
  return l;
}

asio::awaitable<void> refreshForever(std::shared_ptr<db::Pool> pool, std::chrono::milliseconds interval,
                                     std::shared_ptr<asio::steady_timer> timer) {
  // Remembers the last outcome, so a long outage logs one line when it starts and one when it
  // ends.
  bool failing = false;
  for (;;) {
    {
      // Cleared before the query, not after: a nudge that arrives while it runs may concern a
      // change the query missed, and must cause another round.
      std::lock_guard lock(loop().mutex);
      loop().pending = false;
    }
    bool ok = co_await refreshRights(*pool);
    if (!ok && !failing) logLine("Rights refresh failed; the last snapshot stays in force");
    if (ok && failing) logLine("Rights refresh works again");
    failing = !ok;
    {
      std::lock_guard lock(loop().mutex);
      // A nudge during the refresh skips the wait altogether. With an interval of 2000 ms a
      // failure waits 500 ms; with 200 ms it still waits 200.
      if (loop().pending) continue;
      // A failed refresh (the pool still connecting at start-up, the
      // database away) is tried again soon.
      timer->expires_after(ok ? interval : std::min(interval, kRetryAfterFailure));
    }
    // A cancelled wait reports through ec instead of throwing, which would end the loop. Expiry
    // and cancellation both mean refresh now, so ec is not read.
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<bool> refreshRights(db::Pool& pool) {
  Rights& rights = processRights();
  // Taken before the ids and the query, so that of two overlapping refreshes the one that started
  // later wins, whichever finishes first.
  const std::uint64_t ticket = rights.nextTicket();
  std::vector<std::string> asked = rights.subjectsToCheck();
  // Read before the query starts: a time taken afterwards could judge tokens issued after the rows
  // were read.
  const std::int64_t takenAtMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto run = pool.query(kRightsSnapshotSql, {db::Arg(arrayLiteral(asked))});
  db::Result result = co_await std::move(run);
  if (!result.ok()) co_return false;

  auto next = std::make_shared<RightsSnapshot>();
  next->loaded = true;
  next->takenAtMs = takenAtMs;
  const int rows = result.rows();
  // One row can enter several sets, so the id is moved only in the last insert. A row that was not
  // asked about never enters present.
  for (int r = 0; r < rows; ++r) {
    std::string id(result.text(r, 0));
    if (result.text(r, 1) == "t") next->admins.insert(id);
    if (result.text(r, 2) == "t") next->suspended.insert(id);
    if (result.text(r, 3) == "t") next->present.insert(std::move(id));
  }
  // Asked for a and b with only a returned, b counts as deleted. This holds only for a successful
  // result, hence the early return above.
  for (std::string& id : asked)
    if (!next->present.contains(id)) next->deleted.insert(std::move(id));
  rights.install(std::move(next), ticket);
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(loop().mutex);
    hooks = loop().hooks;
  }
  for (auto& hook : hooks) hook();
  co_return true;
}

std::chrono::milliseconds rightsRefreshInterval() {
  if (auto ms = positiveFromEnvironment("RIGHTS_REFRESH_MS")) return std::chrono::milliseconds(*ms);
  return std::chrono::milliseconds(2000);
}

void startRightsRefresh(asio::any_io_executor ex, std::shared_ptr<db::Pool> pool,
                        std::chrono::milliseconds interval) {
  auto timer = std::make_shared<asio::steady_timer>(ex);
  {
    std::lock_guard lock(loop().mutex);
    loop().timer = timer;
  }
  asio::co_spawn(ex, refreshForever(std::move(pool), interval, timer), asio::detached);
}

// The flag covers a running refresh, when there is no wait to cancel; the cancel covers a sleeping
// one.
void nudgeRightsRefresh() {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard lock(loop().mutex);
    loop().pending = true;
    timer = loop().timer;
  }
  if (!timer) return;
  // The timer belongs to its loop: cancel it there.
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

void setRightsChangedNotifier(std::function<void(std::string_view)> notify) {
  std::lock_guard lock(loop().mutex);
  loop().notifier = std::move(notify);
}

void announceRightsChanged(std::string_view userId) {
  std::function<void(std::string_view)> notify;
  {
    std::lock_guard lock(loop().mutex);
    notify = loop().notifier;
  }
  if (notify) notify(userId);
}

void rightsChangedElsewhere(std::string_view userId) {
  // Ids are 36 characters; anything much longer is not one.
  if (userId.size() <= 256) processRights().watch(userId);
  // Needed even when the id was not watched: suspensions and administrators are read by every
  // refresh without naming ids.
  nudgeRightsRefresh();
}

}  // namespace velmio

namespace velmio {

void onRightsRefreshed(std::function<void()> hook) {
  std::lock_guard lock(loop().mutex);
  loop().hooks.push_back(std::move(hook));
}

// The user is watched first, so that both this refresh and a fallback one ask for the id. The body
// starts only when awaited, so the text behind userId must live until then.
boost::asio::awaitable<void> rightsChanged(db::Pool& pool, std::string_view userId) {
  processRights().watch(userId);
  announceRightsChanged(userId);
  // When the statement fails the periodic refresh still comes.
  bool ok = co_await refreshRights(pool);
  if (!ok) nudgeRightsRefresh();
  co_return;
}

}  // namespace velmio
