/*
 * Turns an exception that escapes a coroutine or an event loop into a log line, rethrowing it in
 * describe so that currentExceptionText runs inside a catch block.
 */
#include "http/spawn_guard.hpp"

#include <string>

#include "base/exception_text.hpp"
#include "base/log.hpp"

namespace velmio {
namespace {

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (...) {
    return currentExceptionText();
  }
}

}  // namespace

void EndOnError::operator()(std::exception_ptr e) const {
  if (e) logLine(std::string(what) + " ended by an unexpected error: " + describe(e));
}

void logLoopError(std::exception_ptr e) {
  logLine("event loop resumed after an unexpected error: " + describe(e));
}

}  // namespace velmio
