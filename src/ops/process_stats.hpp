#pragma once
// What the kernel says about this process (/proc), for the metrics page.
#include <cstdint>
#include <optional>

namespace velmio {

struct ProcessStats {
  double cpuSeconds = 0;         // user and system time
  double startTime = 0;          // seconds since the Unix epoch
  std::uint64_t residentBytes = 0;
  std::uint64_t virtualBytes = 0;
  std::uint64_t openFds = 0;
  std::uint64_t maxFds = 0;      // the soft limit
};

// nullopt when /proc cannot be read.
std::optional<ProcessStats> readProcessStats();

}  // namespace velmio
