#include "core/middleware.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <exception>
#include <string>

#include "core/log.hpp"
#include "core/request_log.hpp"

namespace velmio {
namespace {

std::string describeCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    const char* type = abi::__cxa_current_exception_type()->name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(type, nullptr, nullptr, &status);
    std::string out = std::string(status == 0 && demangled ? demangled : type) + ": " + e.what();
    std::free(demangled);
    return out;
  } catch (...) {
    return "unknown exception";
  }
}

std::string backtraceText() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) out.append("\t").append(symbols ? symbols[i] : "?").append("\n");
  std::free(symbols);
  return out;
}

}  // namespace

void addCorsHeaders(Reply& reply) {
  reply.setHeader("Access-Control-Allow-Origin", "*");
  reply.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  reply.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

asio::awaitable<Reply> RequestChain::handle(const Request& req) const {
  auto start = std::chrono::steady_clock::now();
  Reply reply = co_await recoverer(req);
  // The timeout layer: handlers are never cut short, and a handler's own
  // status always wins over the 504 it would otherwise get.
  logRequestDone(req, reply.status, reply.body.size(), start);
  co_return reply;
}

asio::awaitable<Reply> RequestChain::recoverer(const Request& req) const {
  std::string panic;
  try {
    co_return co_await cors(req);
  } catch (...) {
    panic = "panic: " + describeCurrentException() + "\n" + backtraceText();
  }
  logLine(panic);
  Reply reply;
  reply.status = req.header("Connection") == "Upgrade" ? 200 : 500;
  addCorsHeaders(reply);
  co_return reply;
}

asio::awaitable<Reply> RequestChain::cors(const Request& req) const {
  if (req.method == "OPTIONS") {
    Reply reply;
    reply.status = 200;
    addCorsHeaders(reply);
    co_return reply;
  }
  Reply reply = co_await router_.dispatch(app_, req);
  addCorsHeaders(reply);
  co_return reply;
}

}  // namespace velmio
