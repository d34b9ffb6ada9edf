#include "core/middleware.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <execinfo.h>

#include <exception>
#include <string>
#include <vector>

#include "core/db_refusal_watch.hpp"
#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "core/request_log.hpp"
#include "core/unavailable_reply.hpp"

namespace velmio {
namespace {

// One text per frame of the current stack.
std::vector<std::string> backtraceFrames() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(symbols ? symbols[i] : "?");
  std::free(symbols);
  return out;
}

// Bodies from this size on are handled on the bulk loop. The realtime
// channel's own requests stay on their loop (their engine keeps its sessions
// there, and checks a payload before decoding it).
constexpr std::size_t kBulkBodyBytes = 64 * 1024;

bool bulky(const Request& req) {
  return req.body.size() >= kBulkBodyBytes && !req.path.starts_with("/socket.io/");
}

}  // namespace

void addCorsHeaders(Reply& reply) {
  reply.setHeader("Access-Control-Allow-Origin", "*");
  reply.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  reply.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

// The layers run in one coroutine frame, outermost first: the request log
// line, the panic recoverer, the timeout, CORS, then the router.
asio::awaitable<Reply> RequestChain::handle(const Request& req) const {
  auto start = std::chrono::steady_clock::now();
  if (metrics_) metrics_->started();
  std::size_t slot = router_.unmatchedSlot();
  Reply reply;
  std::string panic;
  std::vector<std::string> frames;
  try {
    // Timeout: handlers are never cut short, and a handler's own status
    // always wins over the 504 it would otherwise get.
    if (req.method == "OPTIONS") {
      reply.status = 200;
      if (metrics_) slot = router_.slotOf(req.path);
    } else if (const Handler* handler = router_.resolve(req, reply, &slot)) {
      // The handler works on its own view of the pool, which tells
      // afterwards whether the database refused its statements while the
      // primary was away (core/unavailable_reply.hpp). The realtime
      // endpoint keeps the process's App: its engine uses its own.
      const bool watched = app_.pool && !req.path.starts_with("/socket.io/");
      std::shared_ptr<db::RefusalWatch> watch;
      App own;
      if (watched) {
        own = app_;
        watch = std::make_shared<db::RefusalWatch>(app_.pool);
        own.pool = watch;
      }
      App& app = watched ? own : app_;
      if (app_.bulkLoop && bulky(req)) {
        auto op = asio::co_spawn(*app_.bulkLoop, (*handler)(app, req), asio::use_awaitable);
        reply = co_await std::move(op);
      } else {
        auto op = (*handler)(app, req);
        reply = co_await std::move(op);
      }
      if (watch) answerRefusals(reply, watch->seen(), req);
    }
    addCorsHeaders(reply);
  } catch (...) {
    panic = "panic: " + currentExceptionText();
    frames = backtraceFrames();
  }
  if (!panic.empty()) {
    // One log line each: logLine keeps whatever the exception says (it may
    // quote a client) on its own line.
    logLine(panic);
    for (const auto& frame : frames) logLine("    " + frame);
    reply = Reply{};
    reply.status = req.header("Connection") == "Upgrade" ? 200 : 500;
    addCorsHeaders(reply);
  }
  logRequestDone(req, reply.status, reply.body.size(), start);
  if (metrics_) metrics_->finished(slot, req.method, reply.status, std::chrono::steady_clock::now() - start);
  co_return reply;
}

void RequestChain::countUpgrade(const Request& req, int status) const {
  if (metrics_) metrics_->counted(router_.slotOf(req.path), req.method, status);
}

}  // namespace velmio
