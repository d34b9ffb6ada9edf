#pragma once
#include <string>

namespace velmio {

struct Config {
  std::string databaseUrl;    // after sanitizePgURL
  std::string jwtSecret;
  std::string port = "4000";
  std::string host = "0.0.0.0";  // HOST: address to listen on (127.0.0.1 behind a local load balancer)
  std::string shareBaseUrl;   // SHARE_BASE_URL: public site that shows a shared ride
  std::string redisUrl;       // REDIS_URL: realtime rooms shared with other processes; empty: this process alone
  std::string metricsPort;    // METRICS_PORT: the operators' listener (metrics, probes); empty: none
  std::string metricsHost = "127.0.0.1";  // METRICS_HOST: its address
  bool databaseUrlFallback = false;
  bool jwtSecretFallback = false;
};

// Reads DATABASE_URL, JWT_SECRET, PORT, HOST, SHARE_BASE_URL, REDIS_URL, METRICS_PORT and
// METRICS_HOST; unset or empty
// variables take their fallbacks (development values fixed at build time).
Config loadConfig();

// Removes "schema=..." pieces (and empty pieces) from the URL's query.
std::string sanitizePgURL(const std::string& url);

}  // namespace velmio
