/*
 * Formats and writes one log line per finished request. logRequestDone measures the time and
 * settles on colour, and formatRequestLine puts the line together, passing a target with a query
 * through redactTarget first and each request field through appendLogText. formatDuration picks
 * the unit and leaves the decimals to fixedTrimmed.
 */
#include "routing/request_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/log.hpp"

namespace velmio {
namespace {

// Decimal text of v / 10^digits with trailing zeros removed ("1.5", "2", "0.0123").
std::string fixedTrimmed(std::int64_t v, int digits) {
  // For v = 1500 and digits = 3 the scale is 1000: the whole part is 1, the rest 500 is trimmed to
  // "5", and the text is "1.5".
  std::int64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  std::int64_t frac = v % scale;
  if (frac != 0) {
    char buf[24];
    // The zero padding keeps the place value: 1050 with 3 digits leaves 50, written "050" and
    // trimmed to "05", so "1.05" and not "1.5".
    std::snprintf(buf, sizeof buf, "%0*lld", digits, static_cast<long long>(frac));
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out.append(".").append(f);
  }
  return out;
}

// The tests run upwards, so each one relies on the lower ranges having returned already.
const char* statusColor(int status) {
  if (status < 200) return "\033[34;1m";
  if (status < 300) return "\033[32;1m";
  if (status < 400) return "\033[36;1m";
  if (status < 500) return "\033[33;1m";
  return "\033[31;1m";
}

const char* elapsedColor(std::chrono::nanoseconds d) {
  if (d < std::chrono::milliseconds(500)) return "\033[32m";
  if (d < std::chrono::seconds(5)) return "\033[33m";
  return "\033[31m";
}

constexpr const char* kReset = "\033[0m";

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  if (ns == 0) return "0s";
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + fixedTrimmed(ns, 3) + "\u00b5s";
  if (ns < 1000000000) return sign + fixedTrimmed(ns, 6) + "ms";
  std::int64_t totalSec = ns / 1000000000;
  std::int64_t fracNs = ns % 1000000000;
  // 90.5 seconds gives h = 0, m = 1 and s = 30, hence "1m30.5s".
  std::int64_t h = totalSec / 3600, m = (totalSec / 60) % 60, s = totalSec % 60;
  std::string out = sign;
  if (h > 0) out += std::to_string(h) + "h";
  // Once hours are shown, minutes are too, even when zero: one hour reads "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += fixedTrimmed(s * 1000000000 + fracNs, 9) + "s";
  return out;
}

// Copies the target piece by piece: "/a?sid=x&b=1" becomes "/a?sid=REDACTED&b=1". A target without
// '?' is returned unchanged.
std::string redactTarget(std::string_view target) {
  // Each grants what its holder has: an access token, and the id of a realtime
  // session (whoever sends it joins that session, authenticated or not).
  static constexpr std::string_view kSecret[] = {"token", "sid"};
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view rest = target.substr(q + 1);
  bool first = true;
  // The loop ends on the last piece, not on empty text, so empty pieces and a trailing '&' stay in
  // the log as sent.
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    auto eq = piece.find('=');
    // Names are compared as the query reader decodes them ("%73id" is sid).
    const std::string name = queryUnescape(piece.substr(0, eq));
    // A name without '=' has no value to hide and is copied as it stands. A secret one keeps the
    // spelling it was sent with; only its value is replaced.
    const bool secret = eq != std::string_view::npos &&
                        std::find(std::begin(kSecret), std::end(kSecret), name) != std::end(kSecret);
    if (secret) out.append(piece.substr(0, eq + 1)).append("REDACTED");
    else out.append(piece);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

std::string formatRequestLine(const Request& req, int status, std::size_t bytes,
                              std::chrono::nanoseconds elapsed, bool color) {
  std::string line;
  line.reserve(128 + req.target.size());
  // Every field from the request is escaped (quotes too, inside the quoted
  // part), so that what a client sends never reads as more of the line or as
  // another line.
  const auto quoted = [&line](std::string_view field) { appendLogText(line, field, "\""); };
  line.push_back('"');
  quoted(req.method);
  line.append(" http://");
  quoted(req.host);
  if (req.target.find('?') == std::string::npos) quoted(req.target);
  else quoted(redactTarget(req.target));
  line.push_back(' ');
  quoted(req.version);
  line.append("\" from ");
  appendLogText(line, req.forwarded ? req.client : req.peer);
  line.append(" - ");
  // A status outside 0 to 999 is printed as 999, which keeps each of the three characters below a
  // digit.
  const int code = status >= 0 && status <= 999 ? status : 999;
  const char st[4] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                      static_cast<char>('0' + code % 10), '\0'};
  if (color) line.append(statusColor(status)).append(st).append(kReset);
  else line.append(st);
  line.append(" ").append(std::to_string(bytes)).append("B in ");
  if (color) line.append(elapsedColor(elapsed)).append(formatDuration(elapsed)).append(kReset);
  else line.append(formatDuration(elapsed));
  return line;
}

void logRequestDone(const Request& req, int status, std::size_t bytes,
                    std::chrono::steady_clock::time_point start) {
  // The terminal is tested once, on the first call, and the answer holds for the life of the
  // process.
  static const bool color = ::isatty(STDOUT_FILENO) == 1;
  // start must come from the same steady clock, which does not jump when the system time is set.
  auto elapsed = std::chrono::steady_clock::now() - start;
  logRequest(formatRequestLine(req, status, bytes,
                               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), color));
}

}  // namespace velmio
