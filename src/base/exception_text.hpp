#pragma once
// The exception being handled, for a log line: its type and what it says.
#include <string>

namespace velmio {

// "<type>: <what>" of the exception in flight (call inside a catch block);
// the type alone for one that is no std::exception, "no exception" outside.
std::string currentExceptionText();

}  // namespace velmio
