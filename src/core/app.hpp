#pragma once
// The one application object every handler works on.
#include <memory>
#include <string>

#include "core/config.hpp"
#include "core/db.hpp"

namespace velmio {

class Workers;

struct App {
  std::shared_ptr<db::Pool> pool;
  std::string secret;       // token-signing key bytes
  Config config;
  Workers* workers = nullptr;  // CPU-heavy work (bcrypt) runs here, never on I/O threads
};

}  // namespace velmio
