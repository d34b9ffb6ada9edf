#pragma once
// The process's life: serving, then stopping once a stop signal arrived.
// Read by the readiness probe, set by the stop sequence.

namespace velmio {

// True from the first stop signal on.
bool isStopping();
// Marks the process as stopping. Safe from any thread.
void markStopping();

}  // namespace velmio
