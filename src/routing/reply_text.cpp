/*
 * Writes a reply as HTTP/1.x text straight into the caller's buffer. appendReplyText copies the
 * handler's headers except the framing ones, then adds its own, so the length and connection token
 * sent agree with the body and with keepAlive.
 */
#include "routing/reply_text.hpp"

#include <boost/beast/http/status.hpp>
#include <array>
#include <charconv>
#include <strings.h>

#include "text/time_format.hpp"

namespace velmio {
namespace {

constexpr std::array<std::string_view, 4> kFramingHeaders = {
    "Date", "Connection", "Content-Length", "Transfer-Encoding"};

// Sizes are compared first because a string_view need not end in a zero byte, and so that a mere
// prefix does not match.
bool isFramingHeader(std::string_view name) {
  for (std::string_view f : kFramingHeaders)
    if (name.size() == f.size() && ::strncasecmp(name.data(), f.data(), f.size()) == 0) return true;
  return false;
}

bool carriesBody(int status) { return status >= 200 && status != 204 && status != 304; }

// The largest 64-bit size has 20 digits, so the buffer is large enough and ec needs no check.
void appendNumber(std::string& out, std::size_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

}  // namespace

void appendReplyText(std::string& out, const Reply& reply, unsigned version, bool keepAlive,
                     std::string_view date) {
  out.append("HTTP/");
  // Version 11 gives "1.1" and 10 gives "1.0".
  out.push_back(static_cast<char>('0' + version / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + version % 10));
  out.push_back(' ');
  // For 404 the digits are 404 / 100 = 4, 40 % 10 = 0 and 404 % 10 = 4.
  char code[4] = {static_cast<char>('0' + reply.status / 100 % 10),
                  static_cast<char>('0' + reply.status / 10 % 10),
                  static_cast<char>('0' + reply.status % 10), ' '};
  out.append(code, 4);
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(reply.status));
  out.append(reason.data(), reason.size()).append("\r\n");
  for (const auto& [name, value] : reply.headers) {
    if (isFramingHeader(name)) continue;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  out.append("Date: ").append(date).append("\r\n");
  // HTTP/1.1 connections persist unless told otherwise and 1.0 ones close, so only a departure
  // from the default is stated.
  if (version >= 11 && !keepAlive) out.append("Connection: close\r\n");
  if (version < 11 && keepAlive) out.append("Connection: keep-alive\r\n");
  const bool body = carriesBody(reply.status);
  // An empty body still gets "Content-Length: 0"; without it a client on a kept connection could
  // not tell where the reply ends.
  if (body) {
    out.append("Content-Length: ");
    appendNumber(out, reply.body.size());
    out.append("\r\n");
  }
  out.append("\r\n");
  if (body) out.append(reply.body);
}

std::string_view httpDateNow() {
  // Each thread has its own stamp, so no lock is needed.
  thread_local SecondStamp stamp("%a, %d %b %Y %H:%M:%S GMT", SecondStamp::Zone::Utc);
  return stamp.now();
}

}  // namespace velmio
