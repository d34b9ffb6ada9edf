#pragma once
// The orders in which a connection attempt may try the hosts of a URL that
// names several. The client library tries them in their order, and a host
// that drops packets (a machine gone, not a server stopped) holds the whole
// attempt until its deadline; were every attempt to start with that host,
// none would reach the others. The pool starts each attempt after a failed
// one with the next host instead.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmio::db {

using KeywordValues = std::vector<std::pair<std::string, std::string>>;

// For n hosts (the "host" or "hostaddr" list of the parsed URL), n sets of
// keyword values to connect with, the k-th naming the hosts from host k on
// and then the first ones; "hostaddr" and a "port" list of n entries turn
// with them (a single port applies to every host as it is). Empty for one
// host.
std::vector<KeywordValues> hostRotations(std::string_view host, std::string_view hostaddr, std::string_view port);

}  // namespace velmio::db
