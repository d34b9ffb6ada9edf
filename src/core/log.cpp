#include "core/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/time_format.hpp"

namespace velmio {
namespace {

// The "YYYY/MM/DD HH:MM:SS " prefix. Kept per thread: localtime_r takes a
// process-wide lock, so it runs once per second per thread only.
std::string_view timePrefix() {
  thread_local SecondStamp stamp("%Y/%m/%d %H:%M:%S ", SecondStamp::Zone::Local);
  return stamp.now();
}

void appendLine(std::string& out, std::string_view text) {
  out.append(timePrefix()).append(text).push_back('\n');
}

void writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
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

// Writes prefix + text + '\n' with one write call so lines never interleave.
void writeLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(32 + text.size());
  appendLine(line, text);
  writeAll(fd, line);
}

// Request-log lines of this thread waiting for the deferred write.
struct PendingLines {
  std::string text;
  bool scheduled = false;
};
thread_local PendingLines pending;
thread_local LogDeferral deferral;

constexpr std::size_t kFlushAt = 64 * 1024;

void flushPending() {
  pending.scheduled = false;
  if (pending.text.empty()) return;
  writeAll(STDOUT_FILENO, pending.text);
  pending.text.clear();
}

}  // namespace

void logLine(std::string_view text) { writeLine(STDERR_FILENO, text); }

void logRequest(std::string_view text) {
  if (!deferral) {
    writeLine(STDOUT_FILENO, text);
    return;
  }
  appendLine(pending.text, text);
  if (pending.text.size() >= kFlushAt) {
    flushPending();
  } else if (!pending.scheduled) {
    pending.scheduled = true;
    deferral(&flushPending);
  }
}

void deferRequestLogWrites(LogDeferral defer) { deferral = std::move(defer); }

}  // namespace velmio
