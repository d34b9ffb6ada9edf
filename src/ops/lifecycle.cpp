/*
 * Holds one process-wide atomic flag that goes from false to true and never back.
 */
#include "ops/lifecycle.hpp"

#include <atomic>

namespace velmio {

namespace {
std::atomic<bool> stopping{false};
}

bool isStopping() { return stopping.load(std::memory_order_acquire); }

void markStopping() { stopping.store(true, std::memory_order_release); }

}  // namespace velmio
