/*
 * Login code asks loginRefusal before the password work, then reports the result through
 * loginFailed or loginSucceeded; registrationRefusal asks and counts in one call. They all work on
 * one set of failure windows, held by tables() for the life of the process. A local event is
 * applied here first and then handed as text to the notifier by share(). A text from another
 * process comes in through throttleEventElsewhere, which updates the same windows but does not
 * share again, so events cannot circle between processes.
 */
#include "auth/login_throttle.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "auth/email_text.hpp"
#include "auth/failure_windows.hpp"
#include "base/env_number.hpp"
#include "base/event_counters.hpp"
#include "routing/reply.hpp"
#include "text/uuid.hpp"

namespace velmio {

namespace {

using Clock = FailureWindows::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Bounds the memory one typed e-mail can take as a key; e-mails that agree in their first 256
// bytes share their counts.
constexpr std::size_t kMaxAccountKey = 256;
constexpr char kSep = '\0';

std::int64_t setting(const char* name, std::int64_t fallback) {
  return positiveFromEnvironment(name).value_or(fallback);
}

// The cap of one year comes before the multiplication, so a huge setting cannot overflow: 900
// gives 900000 ms.
milliseconds secondsSetting(const char* name, std::int64_t fallback) {
  return milliseconds(std::min<std::int64_t>(setting(name, fallback), 365LL * 24 * 3600) * 1000);
}

WindowRule loginRule(const char* limitName, std::int64_t limit) {
  WindowRule r;
  r.limit = setting(limitName, limit);
  r.window = secondsSetting("LOGIN_FAILURE_WINDOW_SECONDS", 900);
  r.backoff = secondsSetting("LOGIN_BACKOFF_SECONDS", 30);
  // The ceiling never falls below the first back-off: with a window of 10 s and a back-off of 30 s
  // it is 30 s.
  r.maxBackoff = std::max(r.window, r.backoff);
  return r;
}

WindowRule registrationRule() {
  WindowRule r;
  r.limit = setting("REGISTRATIONS_PER_ADDRESS", 30);
  r.window = secondsSetting("REGISTRATION_WINDOW_SECONDS", 3600);
  // Locked for a window from the attempt that reached the limit.
  r.backoff = r.maxBackoff = r.window;
  return r;
}

struct Tables {
  FailureWindows pairs{loginRule("LOGIN_FAILURES_PER_ACCOUNT", 10)};
  FailureWindows accounts{loginRule("LOGIN_FAILURES_PER_ACCOUNT_ALL", 50)};
  FailureWindows addresses{loginRule("LOGIN_FAILURES_PER_ADDRESS", 100)};
  FailureWindows registrations{registrationRule()};
  // This process on the shared channel: its own events come back and are skipped.
  const std::string self = newUuid();
  std::mutex notifyMutex;
  std::function<void(std::string)> notify;
};

// Built on the first call, which is when the environment is read; later changes to the variables
// have no effect on a running process.
Tables& tables() {
  static Tables t;
  return t;
}

// The separator keeps pairs distinct that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc".
std::string pairKey(const std::string& account, const std::string& address) {
  std::string key = account;
  key.push_back(kSep);
  key += address;
  return key;
}

// Rounding up keeps a client that waits exactly this long from returning too early: 1500 ms gives
// 2 s, and 1 ms gives 1 s, never 0.
seconds roundUp(milliseconds ms) { return std::max(seconds(1), std::chrono::ceil<seconds>(ms)); }

// Event kinds shared with other processes.
constexpr char kFailed = 'F', kSucceeded = 'S', kRegistered = 'R';

void share(char kind, const std::string& account, const std::string& address) {
  Tables& t = tables();
  std::function<void(std::string)> notify;
  {
    // The notifier is copied under the lock but called after it is released, so a slow one does
    // not hold up other threads and one that calls setThrottleNotifier does not deadlock.
    std::lock_guard lock(t.notifyMutex);
    notify = t.notify;
  }
  if (!notify) return;
  // Layout: self, account, address, kind, with a NUL between them; throttleEventElsewhere splits
  // the text in the same order.
  std::string text = t.self;
  for (const std::string* part : {&account, &address}) {
    text.push_back(kSep);
    text += *part;
  }
  text.push_back(kSep);
  text.push_back(kind);
  notify(std::move(text));
}

void applyFailure(const std::string& account, const std::string& address) {
  Tables& t = tables();
  const auto now = Clock::now();
  t.pairs.add(pairKey(account, address), now);
  t.accounts.add(account, now);
  t.addresses.add(address, now);
}

void applyRegistration(const std::string& address) { tables().registrations.add(address, Clock::now()); }

std::atomic<std::uint64_t>& counterOf(ThrottleCause cause) {
  EventCounters& c = eventCounters();
  switch (cause) {
    case ThrottleCause::Account: return c.refusedAccount;
    case ThrottleCause::AccountAll: return c.refusedAccountAll;
    case ThrottleCause::Address: return c.refusedAddress;
    case ThrottleCause::AddressBusy: return c.refusedAddressBusy;
    case ThrottleCause::Registrations: return c.refusedRegistrations;
    // Leaves the switch for the return below, so the function has a value to return on every path.
    case ThrottleCause::HashingQueue: break;
  }
  return c.refusedHashingQueue;
}

}  // namespace

std::string clientAddressOf(const Request& req) {
  // The HTTP layer resolves the client (the peer, or the client a trusted
  // proxy forwards); a request made without it (a unit test's) falls back
  // to the peer: "ip:port" or "[v6]:port", everything before the last colon.
  if (!req.client.empty()) return req.client;
  std::string_view peer = req.peer;
  const auto colon = peer.rfind(':');
  std::string_view host = colon == std::string_view::npos ? peer : peer.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::string throttleAccountKey(std::string_view typedEmail) {
  std::string key = emailKey(typedEmail);
  if (key.size() > kMaxAccountKey) key.resize(kMaxAccountKey);
  // A NUL in the typed text would read as a field boundary in pair keys and shared texts, and a
  // receiver would drop the event for having too many parts.
  std::replace(key.begin(), key.end(), kSep, '?');
  return key;
}

// Adds no failure, so handleLogin can ask both before and after waiting for a slot. When several
// locks hold, the first one tested gives the cause and the wait.
std::optional<Throttled> loginRefusal(const std::string& account, const std::string& address) {
  Tables& t = tables();
  const auto now = Clock::now();
  if (auto ms = t.addresses.lockedFor(address, now); ms.count() > 0)
    return Throttled{ThrottleCause::Address, roundUp(ms)};
  const std::string pair = pairKey(account, address);
  if (auto ms = t.pairs.lockedFor(pair, now); ms.count() > 0) return Throttled{ThrottleCause::Account, roundUp(ms)};
  if (auto ms = t.accounts.lockedFor(account, now); ms.count() > 0 && t.pairs.failures(pair, now) > 0)
    return Throttled{ThrottleCause::AccountAll, roundUp(ms)};
  return std::nullopt;
}

void loginFailed(const std::string& account, const std::string& address) {
  applyFailure(account, address);
  share(kFailed, account, address);
}

void loginSucceeded(const std::string& account, const std::string& address) {
  // The account-wide and address counts stay: one correct password does not erase the address's
  // failures on other accounts.
  tables().pairs.forget(pairKey(account, address));
  share(kSucceeded, account, address);
}

// Call it once per attempt, since a permitted call is itself counted. A refused one is not, so
// retrying while locked does not lengthen the lock.
std::optional<Throttled> registrationRefusal(const std::string& address) {
  Tables& t = tables();
  if (auto ms = t.registrations.lockedFor(address, Clock::now()); ms.count() > 0)
    return Throttled{ThrottleCause::Registrations, roundUp(ms)};
  applyRegistration(address);
  share(kRegistered, std::string(), address);
  return std::nullopt;
}

Reply throttledReply(const Throttled& t, std::string_view message) {
  bump(counterOf(t.cause));
  Reply r = writeError(t.cause == ThrottleCause::HashingQueue ? 503 : 429, message);
  r.setHeader("Retry-After", std::to_string(t.retryAfter.count()));
  return r;
}

// An empty function stops the sharing. The previous notifier may still run after this returns,
// because share() calls its own copy, so what it refers to must live on.
void setThrottleNotifier(std::function<void(std::string)> notify) {
  Tables& t = tables();
  std::lock_guard lock(t.notifyMutex);
  t.notify = std::move(notify);
}

void throttleEventElsewhere(std::string_view text) {
  // self, account, address, kind
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto sep = text.find(kSep, start);
    parts.push_back(text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    // Stopping at a fifth part bounds the work on a malformed text and is enough for the count
    // check below to reject it.
    if (sep == std::string_view::npos || parts.size() > 4) break;
    start = sep + 1;
  }
  if (parts.size() != 4 || parts[3].size() != 1 || parts[0] == tables().self) return;
  const std::string account(parts[1].substr(0, kMaxAccountKey)), address(parts[2].substr(0, 64));
  switch (parts[3][0]) {
    case kFailed: applyFailure(account, address); break;
    case kSucceeded: tables().pairs.forget(pairKey(account, address)); break;
    case kRegistered: applyRegistration(address); break;
    default: break;
  }
}

}  // namespace velmio
