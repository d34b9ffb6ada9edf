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
  std::string secret;       // token-signing key bytes
  Config config;
  Workers* workers = nullptr;  // CPU-heavy work (bcrypt) runs here, never on I/O threads
  // A loop of its own for requests with large bodies: decoding megabytes of
  // JSON takes a loop for a good part of a second, and the I/O loops keep
  // answering everyone else meanwhile. Unset: every request stays on its
  // connection's loop.
  std::optional<boost::asio::any_io_executor> bulkLoop{};
};

}  // namespace velmio
