/*
 * Hands out one process-wide EventCounters object, built on first use.
 */
#include "base/event_counters.hpp"

namespace velmio {

EventCounters& eventCounters() {
  static EventCounters counters;
  return counters;
}

}  // namespace velmio
