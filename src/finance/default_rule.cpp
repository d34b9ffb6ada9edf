#include "finance/default_rule.hpp"

#include <string>

#include "db/db_replicas.hpp"
#include "text/uuid.hpp"
#include "db/sql_args.hpp"

namespace velmio::finance {
namespace {

// Key of the transaction-level advisory lock that serialises the creation of
// the default rule; no other code takes it.
constexpr long long kDefaultRuleLockKey = 0x56656c6d52756c65;  // "VelmRule"

constexpr const char* kAnyRule = "SELECT EXISTS (SELECT 1 FROM \"CommissionRule\")";
constexpr const char* kLockDefaultRule = "SELECT pg_advisory_xact_lock($1)";
constexpr const char* kInsertDefaultRule =
    "INSERT INTO \"CommissionRule\" (id, name, percentage) "
    "SELECT $1, 'Padrao', 15.0 WHERE NOT EXISTS (SELECT 1 FROM \"CommissionRule\")";

}  // namespace

boost::asio::awaitable<void> ensureDefaultRule(App& app) {
  db::Result any = co_await app.pool->query(kAnyRule);
  if (any.ok() && any.rows() == 1 && any.getBool(0, "exists").value_or(false)) co_return;

  // On the primary, whichever server the check above read: under the lock,
  // a second request waits for the first one's commit and then sees its
  // rule (each statement reads the rows committed before it), and a check
  // that read a replica not yet showing a rule inserts nothing.
  db::TxBegin b = co_await db::primaryOf(*app.pool).begin();
  if (!b.tx) co_return;
  co_await b.tx->query(kLockDefaultRule, args(kDefaultRuleLockKey));
  co_await b.tx->query(kInsertDefaultRule, args(newUuid()));
  co_await b.tx->commit();
}

}  // namespace velmio::finance
