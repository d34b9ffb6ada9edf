/*
 * Splits the host, hostaddr and port lists at their commas and joins each again from every
 * starting position, turning the lists together so that entries of one position stay paired.
 */
#include "core/pg_host_rotation.hpp"

#include <algorithm>

namespace velmio::db {
namespace {

std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  // Only an empty text gives no entries; an empty entry between commas is kept, so later positions
  // do not shift.
  if (list.empty()) return out;
  for (;;) {
    const auto comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

std::string joinFrom(const std::vector<std::string>& items, std::size_t first) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[(first + i) % items.size()];
  }
  return out;
}

}  // namespace

std::vector<KeywordValues> hostRotations(std::string_view host, std::string_view hostaddr, std::string_view port) {
  const auto hosts = splitList(host), addrs = splitList(hostaddr), ports = splitList(port);
  const std::size_t n = std::max(hosts.size(), addrs.size());
  std::vector<KeywordValues> out;
  if (n < 2) return out;
  for (std::size_t k = 0; k < n; ++k) {
    KeywordValues kv;
    // A list without n entries is left out: hosts "a,b" with port "5432" give just host "b,a" for
    // k = 1.
    if (hosts.size() == n) kv.emplace_back("host", joinFrom(hosts, k));
    if (addrs.size() == n) kv.emplace_back("hostaddr", joinFrom(addrs, k));
    if (ports.size() == n) kv.emplace_back("port", joinFrom(ports, k));
    out.push_back(std::move(kv));
  }
  return out;
}

}  // namespace velmio::db
