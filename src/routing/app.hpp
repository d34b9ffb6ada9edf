#pragma once
// The one application object every handler works on.
#include <memory>
#include <optional>
#include <string>

#include "base/config.hpp"
#include "db/db.hpp"

namespace velmio {

class Workers;

struct App {
  std::shared_ptr<db::Pool> pool;
  // Shared, never changed after start-up: a request's own view of the App
  // (a pool of its own) copies pointers, not the settings.
  std::shared_ptr<const std::string> secret = std::make_shared<const std::string>();  // token-signing key bytes
  std::shared_ptr<const Config> config = std::make_shared<const Config>();
  Workers* workers = nullptr;  // CPU-heavy work (bcrypt) runs here, never on I/O threads
  // A loop of its own for requests with large bodies: decoding megabytes of
  // JSON takes a loop for a good part of a second, and the I/O loops keep
  // answering everyone else meanwhile. Unset: every request stays on its
  // connection's loop.
  std::optional<boost::asio::any_io_executor> bulkLoop{};
};

}  // namespace velmio
