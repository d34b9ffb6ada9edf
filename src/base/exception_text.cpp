/*
 * Describes the exception in flight by demangling its type name and rethrowing it to reach what().
 */
#include "base/exception_text.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>

namespace velmio {

std::string currentExceptionText() {
  if (!std::current_exception()) return "no exception";
  const char* type = abi::__cxa_current_exception_type() ? abi::__cxa_current_exception_type()->name() : nullptr;
  std::string name = "unknown exception";
  if (type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type, nullptr, nullptr, &status);
    name = status == 0 && demangled ? demangled : type;
    // The demangler allocates with malloc; name holds its own copy, and free accepts null.
    std::free(demangled);
  }
  try {
    // Needs a current exception, or the process terminates; the first check ensures one.
    throw;
  } catch (const std::exception& e) {
    return name + ": " + e.what();
  } catch (...) {
    return name;
  }
}

}  // namespace velmio
