#pragma once
// The metrics page: every figure of the process in the text exposition format.
#include <memory>
#include <string>

#include "db/db.hpp"

namespace velmio {

class BodyBudget;
class ConnectionCap;
class HttpMetrics;

struct MetricsSources {
  const HttpMetrics* http = nullptr;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<BodyBudget> budget;  // of the service's own listener
  std::shared_ptr<ConnectionCap> connections;  // of the service's own listener
};

std::string renderMetrics(const MetricsSources& sources);

}  // namespace velmio
