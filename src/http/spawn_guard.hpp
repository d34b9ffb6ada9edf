#pragma once
// The completion of a coroutine spawned for one connection or session: an
// exception that escapes it ends that coroutine alone and is logged once;
// the loop and every other connection go on.
#include <exception>

namespace velmio {

struct EndOnError {
  const char* what;  // "connection", "realtime session", ...
  void operator()(std::exception_ptr e) const;
};

// Runs an event loop until it stops. An exception thrown out of a handler is
// logged and the loop resumes; only the operation that threw is lost.
template <class Loop>
void runSurvivingErrors(Loop& loop);

void logLoopError(std::exception_ptr e);

template <class Loop>
void runSurvivingErrors(Loop& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (...) {
      logLoopError(std::current_exception());
    }
  }
}

}  // namespace velmio
