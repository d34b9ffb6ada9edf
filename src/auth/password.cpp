/*
 * Makes and checks bcrypt texts with the crypt library; hashing and comparing both go through
 * runCrypt, which wipes its copy of the password and its work area. The coroutines move this slow
 * work to app.workers, or do it on the calling thread when there are no workers. The bounded ones
 * give up with busy set when the queue is full.
 */
#include "auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "routing/app.hpp"
#include "base/env_number.hpp"
#include "base/workers.hpp"

namespace velmio {

namespace {

// The base-2 logarithm of the round count: 10 means 1024 rounds, and each step up doubles the
// time.
constexpr int kCost = 10;
constexpr std::size_t kMaxPasswordBytes = 72;
constexpr std::size_t kSaltBytes = 16;
constexpr std::string_view kStoredPrefixes[] = {"$2a$", "$2b$", "$2y$"};

// crypt takes a C string and would stop at the first NUL, so "abc", NUL, "x" would hash like
// "abc".
bool usablePassword(std::string_view password) {
  return password.find('\0') == std::string_view::npos;
}

// crypt_r of password under setting, or nullopt when crypt reports a failure
// (a null result or one of its "*0"/"*1" failure texts).
std::optional<std::string> runCrypt(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();  // about 32 KiB; never on the stack
  std::string pw(password);
  const char* out = crypt_r(pw.c_str(), setting, data.get());
  std::optional<std::string> result;
  // crypt_r's result points into data, so it has to be copied out before data is wiped.
  if (out && out[0] != '*') result = out;
  OPENSSL_cleanse(pw.data(), pw.size());
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace

std::optional<std::string> bcryptHash(std::string_view password) {
  if (password.size() > kMaxPasswordBytes || !usablePassword(password)) return std::nullopt;
  unsigned char random[kSaltBytes];
  if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2a$", kCost, reinterpret_cast<const char*>(random), sizeof random,
                        setting, sizeof setting))
    return std::nullopt;
  auto hash = runCrypt(password, setting);
  // A full text is 7 characters of prefix and cost, 22 of salt and 31 of hash, 60 in all.
  if (!hash || hash->size() != 60) return std::nullopt;
  return hash;
}

const std::string_view kUnknownAccountHash = "$2a$10$jn6UQNU9XfNsatpDcynADuWQjIM4KnDlJ4JZLPQJA/LUyJjiSEOQq";

bool bcryptCompare(std::string_view password, std::string_view stored) {
  bool known = false;
  for (auto p : kStoredPrefixes) known = known || stored.starts_with(p);
  if (!known || stored.size() != 60 || !usablePassword(password)) {
    // The same work as a real check, so the time taken tells nothing.
    std::string setting(kUnknownAccountHash);
    runCrypt("", setting.c_str());
    return false;
  }
  std::string setting(stored);  // crypt reads the cost and salt from the front
  auto computed = runCrypt(password, setting.c_str());
  // The sizes are compared first because CRYPTO_memcmp reads that many bytes from both sides; its
  // time does not depend on where they differ.
  return computed && computed->size() == stored.size() &&
         CRYPTO_memcmp(computed->data(), stored.data(), stored.size()) == 0;
}

// password is taken by value so that it lives in the coroutine frame: the job refers to it, and to
// hash, while this coroutine is suspended.
boost::asio::awaitable<std::optional<std::string>> hashPassword(App& app, std::string password) {
  std::optional<std::string> hash;
  if (app.workers)
    co_await app.workers->run([&] { hash = bcryptHash(password); });
  else
    hash = bcryptHash(password);
  co_return hash;
}

boost::asio::awaitable<bool> checkPassword(App& app, std::string password, std::string hash) {
  bool match = false;
  if (app.workers)
    co_await app.workers->run([&] { match = bcryptCompare(password, hash); });
  else
    match = bcryptCompare(password, hash);
  co_return match;
}

namespace {

std::size_t queueLimit() {
  static const std::size_t limit = static_cast<std::size_t>(positiveFromEnvironment("PASSWORD_QUEUE").value_or(64));
  return limit;
}

}  // namespace

// Test busy before hash: an empty hash means the password could not be hashed only when busy is
// false.
boost::asio::awaitable<HashOutcome> hashPasswordBounded(App& app, std::string password) {
  HashOutcome out;
  if (!app.workers) {
    out.hash = bcryptHash(password);
    co_return out;
  }
  out.busy = !co_await app.workers->tryRun([&] { out.hash = bcryptHash(password); }, queueLimit());
  co_return out;
}

// When busy is set, match stays false although nothing was compared, so a caller must not count
// that as a wrong password.
boost::asio::awaitable<CheckOutcome> checkPasswordBounded(App& app, std::string password, std::string hash) {
  CheckOutcome out;
  if (!app.workers) {
    out.match = bcryptCompare(password, hash);
    co_return out;
  }
  out.busy = !co_await app.workers->tryRun([&] { out.match = bcryptCompare(password, hash); }, queueLimit());
  co_return out;
}

}  // namespace velmio
