#pragma once
// Who may try a password now. Failed logins are counted three ways within a
// window (LOGIN_FAILURE_WINDOW_SECONDS):
//  - per account and client address together: past LOGIN_FAILURES_PER_ACCOUNT
//    that pair is locked, with a back-off that doubles on every failure after
//    it. Someone else's failures on the same account, from another address,
//    never lock this pair;
//  - per account over all addresses: past LOGIN_FAILURES_PER_ACCOUNT_ALL the
//    account is locked the same way, but only for the addresses that have
//    failed on it themselves in the window. An address with no failure of its
//    own on the account (its owner on another network) still gets through, so
//    a flood from many addresses slows the guessing without locking the
//    owner out;
//  - per client address over all accounts: past LOGIN_FAILURES_PER_ADDRESS
//    that address is locked for every account.
// Registrations are counted per client address (REGISTRATIONS_PER_ADDRESS
// within REGISTRATION_WINDOW_SECONDS). The counts live in this process and,
// when processes share Redis, every process applies the others' failures too.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "routing/http_types.hpp"

namespace velmio {

// Why a request was refused before any password work: each has its own count
// on the metrics page.
enum class ThrottleCause { Account, AccountAll, Address, AddressBusy, Registrations, HashingQueue };

struct Throttled {
  ThrottleCause cause;
  std::chrono::seconds retryAfter;
};

// The client address of a request: the one the HTTP layer resolved (the
// peer, or the client a trusted proxy forwarded), else the peer without its
// port.
std::string clientAddressOf(const Request& req);

// The account key of a typed e-mail (trimmed, lower case, at most 256 bytes).
std::string throttleAccountKey(std::string_view typedEmail);

// Whether the account may be tried from the address now.
std::optional<Throttled> loginRefusal(const std::string& account, const std::string& address);
void loginFailed(const std::string& account, const std::string& address);
// The right password: the pair's own count starts over.
void loginSucceeded(const std::string& account, const std::string& address);

// Whether the address may register now; when it may, the attempt is counted.
std::optional<Throttled> registrationRefusal(const std::string& address);

// The 429 or 503 reply for a refusal, with Retry-After; counts it.
Reply throttledReply(const Throttled& t, std::string_view message);

// Sharing with other processes: notify gets a text for every local event, to
// publish; what another process published goes to throttleEventElsewhere.
void setThrottleNotifier(std::function<void(std::string)> notify);
void throttleEventElsewhere(std::string_view text);

}  // namespace velmio
