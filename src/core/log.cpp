#include "core/log.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

namespace velmio {
namespace {

// Writes prefix + text + '\n' with one write call so lines never interleave.
void writeLine(int fd, std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char prefix[32];
  std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line;
  line.reserve(n + text.size() + 1);
  line.append(prefix, n).append(text).push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void logLine(std::string_view text) { writeLine(STDERR_FILENO, text); }
void logRequest(std::string_view text) { writeLine(STDOUT_FILENO, text); }

}  // namespace velmio
