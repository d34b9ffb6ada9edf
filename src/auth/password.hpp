#pragma once
// Password hashing: bcrypt, version 2a, cost 10.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmio {

struct App;

// The 60-character bcrypt text of password, or nullopt when it cannot be
// hashed: longer than 72 bytes (bcrypt would silently ignore the rest), or
// holding a NUL byte (which would cut it short). CPU-heavy: call it on a
// worker thread.
std::optional<std::string> bcryptHash(std::string_view password);
// Whether password matches the stored bcrypt text ($2a$, $2b$ or $2y$).
// A stored text that is not such a hash never matches, after the same work
// as a cost-10 check.
bool bcryptCompare(std::string_view password, std::string_view stored);

// The same, run on app.workers so that the calling I/O thread stays free.
boost::asio::awaitable<std::optional<std::string>> hashPassword(App& app, std::string password);
boost::asio::awaitable<bool> checkPassword(App& app, std::string password, std::string hash);

// The same for logins and registrations, within a bounded queue: busy when
// PASSWORD_QUEUE jobs (64 unless set) already wait or run, and nothing was done.
struct HashOutcome {
  bool busy = false;
  std::optional<std::string> hash;
};
struct CheckOutcome {
  bool busy = false;
  bool match = false;
};
boost::asio::awaitable<HashOutcome> hashPasswordBounded(App& app, std::string password);
boost::asio::awaitable<CheckOutcome> checkPasswordBounded(App& app, std::string password, std::string hash);

// A cost-10 hash of no one's password: an unknown account's login is checked
// against it, so it costs the same work as a known account's.
extern const std::string_view kUnknownAccountHash;

}  // namespace velmio
