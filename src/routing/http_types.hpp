#pragma once
// The request and reply values handlers work on. Nothing here depends on the
// HTTP library: the server converts to and from these at its edge.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmio {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;   // as received ("GET", "POST", ...)
  std::string target;   // request target as received, e.g. "/matching?pickupLat=1"
  std::string path;     // target before '?', still escaped
  std::string query;    // target after '?', without it; empty when none
  std::string version;  // "HTTP/1.1"
  std::string host;
  std::string peer;     // "ip:port" of the connection's other end
  // The client's address, without a port: the peer's, or for a request
  // that came through a proxy named in TRUSTED_PROXIES, the address the proxy
  // forwarded (X-Forwarded-For, right-most entry that is not a trusted proxy,
  // else X-Real-IP). What per-client limits and throttles should key on; the
  // request log shows it in place of the peer when forwarded is set.
  std::string client;
  bool forwarded = false;  // client came from a trusted proxy's header
  // Set on a protocol upgrade: whoever takes the connection over keeps it
  // for as long as the connection lives (its place among the server's
  // connections).
  std::shared_ptr<void> connectionHold;
  HeaderList headers;
  std::string body;

  // First header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // Every value of headers of that name, in order.
  std::vector<std::string_view> headerValues(std::string_view name) const;
  // First value of a query parameter, percent-decoded ('+' as space); empty when absent.
  std::string queryParam(std::string_view name) const;
  // Whether the query names the parameter at all (even with an empty value).
  bool hasQueryParam(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;

  // Replaces every header of that name (case-insensitive) with one value.
  void setHeader(std::string_view name, std::string value);
  // Adds one more header line.
  void addHeader(std::string name, std::string value);
  const std::string* findHeader(std::string_view name) const;
};

// Percent-decodes a query component ('+' as space). Invalid escapes are kept as written.
std::string queryUnescape(std::string_view s);
// All values of a parameter in query order, decoded.
std::vector<std::string> queryValues(std::string_view query, std::string_view name);

}  // namespace velmio
