#pragma once
// REDIS_URL: redis://[[user]:password@]host[:port][/db]
#include <optional>
#include <string>

namespace velmio::rt {

struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string user;      // empty: AUTH with the password alone
  std::string password;  // empty: no AUTH
};

// nullopt when the text is not such a URL. The database number is accepted
// and ignored: pub/sub channels are shared by all databases of a server.
std::optional<RedisAddress> parseRedisUrl(const std::string& url);

}  // namespace velmio::rt
