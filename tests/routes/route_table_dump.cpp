// Prints the service's route table as a JSON array of
// {"method", "path", "access", "reads"} objects, in registration order, so tests can
// walk every route the binary serves without keeping a list of their own.
#include <cstdio>
#include <string>

#include "json/json.hpp"
#include "routing/replica_routes.hpp"
#include "routing/route.hpp"

namespace {

const char* accessName(velmio::Access access) {
  switch (access) {
    case velmio::Access::Public: return "Public";
    case velmio::Access::SignedIn: return "SignedIn";
    case velmio::Access::Self: return "Self";
    case velmio::Access::Admin: return "Admin";
  }
  return "Unknown";
}

}  // namespace

int main() {
  velmio::JsonArray out;
  for (const velmio::Route& route : velmio::routeTable()) {
    velmio::JsonRecord row{{"method", velmio::Json(route.method)},
                           {"path", velmio::Json(route.path)},
                           {"access", velmio::Json(std::string(accessName(route.access)))},
                           {"reads", velmio::Json(velmio::readsOnReplica(route.handler) ? "Replica" : "Primary")}};
    out.emplace_back(std::move(row));
  }
  std::puts(velmio::toJson(velmio::Json(std::move(out))).c_str());
  return 0;
}
