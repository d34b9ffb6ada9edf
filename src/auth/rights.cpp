#include "auth/rights.hpp"

#include "auth/rights_refresh.hpp"

#include <atomic>
#include <mutex>

namespace velmio {
namespace {

struct Shared {
  std::mutex mutex;
  std::shared_ptr<const RightsSnapshot> snapshot = std::make_shared<RightsSnapshot>();
  std::uint64_t installedTicket = 0;
  std::uint64_t lastTicket = 0;
  // Subjects admitted since the last refresh that the snapshot did not know.
  std::unordered_set<std::string> seen;
  // Bumped on every install, so each thread reloads its copy only then.
  std::atomic<std::uint64_t> generation{1};
};

Shared& shared() {
  static Shared s;
  return s;
}

// Each thread keeps the snapshot it last loaded: a request takes one atomic
// load, no lock.
struct ThreadCopy {
  std::uint64_t generation = 0;
  std::shared_ptr<const RightsSnapshot> snapshot;
  // Subjects this thread already handed over since that snapshot.
  std::unordered_set<std::string> noted;
};

const RightsSnapshot& threadSnapshot(ThreadCopy& copy) {
  Shared& s = shared();
  const std::uint64_t now = s.generation.load(std::memory_order_acquire);
  if (copy.generation != now || !copy.snapshot) {
    std::lock_guard lock(s.mutex);
    copy.snapshot = s.snapshot;
    copy.generation = s.generation.load(std::memory_order_relaxed);
    copy.noted.clear();
  }
  return *copy.snapshot;
}

thread_local ThreadCopy tCopy;

}  // namespace

std::optional<std::int64_t> Rights::issuedByMs(const JwtClaims& claims) {
  std::optional<std::int64_t> by = claims.heldSinceMs;
  // iat counts whole seconds: issued before the next one began.
  if (claims.iat && *claims.iat < (std::int64_t(1) << 50) / 1000) {
    const std::int64_t fromIat = (*claims.iat + 1) * 1000 - 1;
    if (!by || fromIat < *by) by = fromIat;
  }
  return by;
}

bool Rights::admits(const JwtClaims& claims) {
  const RightsSnapshot& snap = threadSnapshot(tCopy);
  if (!snap.loaded) return true;
  const std::string& id = claims.sub;
  // Ids are never given again: a deleted user stays deleted.
  if (snap.deleted.contains(id)) return false;
  const bool withdrawn = snap.suspended.contains(id) || (claims.role == "ADMIN" && !snap.admins.contains(id));
  if (withdrawn) {
    const auto issuedBy = issuedByMs(claims);
    if (issuedBy && *issuedBy < snap.takenAtMs) return false;
    // The token may be newer than the snapshot: the next one decides, now.
    if (noteSeen(id)) nudgeRightsRefresh();
    return true;
  }
  // Never looked up (a deletion would not show): looked up now.
  if (!snap.present.contains(id) && !snap.admins.contains(id) && noteSeen(id)) nudgeRightsRefresh();
  return true;
}

bool Rights::noteSeen(std::string_view subject) {
  if (subject.empty() || tCopy.noted.size() >= kSeenCap) return false;
  if (!tCopy.noted.emplace(subject).second) return false;
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.seen.size() < kSeenCap) s.seen.emplace(subject);
  return true;
}

void Rights::watch(std::string_view userId) {
  if (userId.empty()) return;
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  s.seen.emplace(userId);
}

std::vector<std::string> Rights::subjectsToCheck() const {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> ids(s.seen.begin(), s.seen.end());
  // Those known before are checked again while the table stays in bounds:
  // the administrators among them too, so a demoted one shows as present.
  if (s.snapshot->present.size() + s.snapshot->deleted.size() + ids.size() <= kSeenCap) {
    ids.insert(ids.end(), s.snapshot->admins.begin(), s.snapshot->admins.end());
    ids.insert(ids.end(), s.snapshot->present.begin(), s.snapshot->present.end());
    ids.insert(ids.end(), s.snapshot->deleted.begin(), s.snapshot->deleted.end());
  }
  return ids;
}

std::uint64_t Rights::nextTicket() {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  return ++s.lastTicket;
}

void Rights::install(std::shared_ptr<const RightsSnapshot> next, std::uint64_t ticket) {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  if (ticket <= s.installedTicket) return;
  s.installedTicket = ticket;
  // Subjects seen while this refresh ran and not in it wait for the next one.
  for (auto it = s.seen.begin(); it != s.seen.end();) {
    if (next->present.contains(*it) || next->deleted.contains(*it) || next->admins.contains(*it))
      it = s.seen.erase(it);
    else
      ++it;
  }
  s.snapshot = std::move(next);
  s.generation.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const RightsSnapshot> Rights::current() const {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  return s.snapshot;
}

Rights& processRights() {
  static Rights rights;
  return rights;
}

std::optional<JwtClaims> verifyCurrentToken(std::string_view secret, std::string_view raw) {
  auto claims = verifyToken(secret, raw);
  if (claims && !processRights().admits(*claims)) return std::nullopt;
  return claims;
}

}  // namespace velmio
