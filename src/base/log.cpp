#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "text/time_format.hpp"

namespace velmio {
namespace {

// The "YYYY/MM/DD HH:MM:SS " prefix. Kept per thread: localtime_r takes a
// process-wide lock, so it runs once per second per thread only.
std::string_view timePrefix() {
  thread_local SecondStamp stamp("%Y/%m/%d %H:%M:%S ", SecondStamp::Zone::Local);
  return stamp.now();
}

// The code point of the UTF-8 sequence at s[i] and its length; length 0 when
// the bytes there are not a valid (shortest-form, non-surrogate) sequence.
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0, 0};
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Code points written as escapes besides the C0 and C1 controls: they break
// or reorder a line in the programs that show logs.
bool escapedCodePoint(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00, 0x1F}, {0x7F, 0x9F}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069}};
  for (auto [first, last] : kRanges)
    if (cp >= first && cp <= last) return true;
  return false;
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char hex[] = "0123456789abcdef";
  out.append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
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

void appendLogText(std::string& out, std::string_view text, std::string_view alsoEscape) {
  // Printable ASCII other than the backslash and the caller's characters is
  // most of any line: it is copied in runs, without decoding.
  const auto plain = [alsoEscape](char c) {
    return c >= 0x20 && c < 0x7f && c != '\\' && alsoEscape.find(c) == std::string_view::npos;
  };
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = i;
    while (run < text.size() && plain(text[run])) ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    const char c = text[i];
    auto [cp, len] = decodeAt(text, i);
    if (len == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(c), 2);
      ++i;
      continue;
    }
    if (c == '\\' || (len == 1 && alsoEscape.find(c) != std::string_view::npos)) {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (!escapedCodePoint(cp)) {
      out.append(text.substr(i, len));
    } else if (len == 1) {
      appendHex(out, "\\x", cp, 2);
    } else {
      appendHex(out, "\\u", cp, 4);
    }
    i += len;
  }
}

std::string escapeLogText(std::string_view text, std::string_view alsoEscape) {
  std::string out;
  appendLogText(out, text, alsoEscape);
  return out;
}

void logLine(std::string_view text) { writeLine(STDERR_FILENO, escapeLogText(text)); }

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
