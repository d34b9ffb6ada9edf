// Failed library assertions in builds that keep them (Debug, sanitizers).
//
// Boost 1.74's HTTP chunk parser asserts that a final chunk read in pieces
// holds at least five bytes, while a client may send its last bytes one at a
// time; without the assertion it parses such input correctly. That one is
// let through, so no client can stop a test build with it; every other
// failed assertion stops the process as before. Release builds compile the
// assertions out.
#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  if (std::strcmp(expr, "n >= 5") == 0 && std::strstr(function, "parse_chunk_header")) return;
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
  std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr, msg);
  std::abort();
}

}  // namespace boost
