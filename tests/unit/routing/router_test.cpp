/*
 * Sends requests through a RequestChain built on a small route table and checks the replies. The
 * fixture fills a Router and moves it into the chain; run() then drives one request to completion
 * and hands back the Reply. The tests cover route choice, the 404 and 405 replies, the CORS
 * headers and a handler that throws.
 */
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "routing/middleware.hpp"

using namespace velmio;

namespace {

// The returned lambda is a coroutine that reads body from its own closure, so the handler object
// must outlive the awaitable it returns.
Handler fixed(std::string body) {
  return [body](App&, const Request&) -> asio::awaitable<Reply> {
    Reply r;
    r.body = body;
    co_return r;
  };
}

asio::awaitable<Reply> boom(App&, const Request&) {
  throw std::runtime_error("handler failed");
  // Never reached, but co_return is what makes this a coroutine, so the exception comes when the
  // awaitable runs and not from the call itself.
  co_return Reply{};
}

class ChainTest : public ::testing::Test {
 protected:
  ChainTest() {
    Router router;
    router.add({"GET", "/matching/config", fixed("get"), Access::Public});
    router.add({"POST", "/matching/config", fixed("post"), Access::Admin});
    router.add({"GET", "/health", fixed("health"), Access::Public});
    router.add({"GET", "/boom", boom, Access::Public});
    // The star method serves GET and DELETE alike; the pattern covers /socket.io/ and
    // /socket.io/x/y, but not /socket.io without the slash.
    router.add({"*", "/socket.io/*", fixed("rt"), Access::Public});
    chain_ = std::make_unique<RequestChain>(app_, std::move(router));
  }

  Reply run(std::string method, std::string path) {
    Request req;
    req.method = std::move(method);
    req.path = path;
    req.target = path;
    // io.run() returns once the coroutine has finished, so req outlives it and get() has a result
    // ready. An exception that escaped the chain would be rethrown by get().
    asio::io_context io;
    auto fut = asio::co_spawn(io, chain_->handle(req), asio::use_future);
    io.run();
    return fut.get();
  }

  // Keeps repeated values in reply order, so comparing with a one-element vector also catches a
  // header sent twice.
  static std::vector<std::string> headers(const Reply& r, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : r.headers)
      if (n == name) out.push_back(v);
    return out;
  }

  App app_;
  std::unique_ptr<RequestChain> chain_;
};

TEST_F(ChainTest, RoutesExactMethodAndPath) {
  EXPECT_EQ(run("GET", "/matching/config").body, "get");
  EXPECT_EQ(run("POST", "/matching/config").body, "post");
  EXPECT_EQ(run("GET", "/socket.io/").body, "rt");
  EXPECT_EQ(run("DELETE", "/socket.io/x/y").body, "rt");
}

TEST_F(ChainTest, UnknownPathsAre404Text) {
  // The path is matched as given: %61 is an encoded a, yet /he%61lth does not reach /health.
  for (const char* path : {"/health/", "/nope", "/socket.io", "/he%61lth"}) {
    Reply r = run("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(headers(r, "Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"});
  }
}

TEST_F(ChainTest, WrongMethodIs405WithAllowPerMethod) {
  Reply r = run("PUT", "/matching/config");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(headers(r, "Allow"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_TRUE(r.body.empty());
  // A GET route does not answer HEAD.
  EXPECT_EQ(headers(run("HEAD", "/health"), "Allow"), std::vector<std::string>{"GET"});
  Reply odd = run("FOO", "/health");
  EXPECT_EQ(odd.status, 405);
  EXPECT_TRUE(headers(odd, "Allow").empty());
}

TEST_F(ChainTest, EveryReplyCarriesCors) {
  for (auto [method, path] : {std::pair{"GET", "/health"}, {"GET", "/nope"}, {"PUT", "/health"},
                              {"GET", "/boom"}, {"OPTIONS", "/anything/at/all"}}) {
    Reply r = run(method, path);
    EXPECT_EQ(headers(r, "Access-Control-Allow-Origin"), std::vector<std::string>{"*"}) << path;
    EXPECT_EQ(headers(r, "Access-Control-Allow-Methods"),
              std::vector<std::string>{"GET, POST, PUT, PATCH, DELETE, OPTIONS"});
    EXPECT_EQ(headers(r, "Access-Control-Allow-Headers"),
              std::vector<std::string>{"Content-Type, Authorization"});
  }
  // The only route for /health is GET, so this 200 does not depend on a matching method.
  Reply options = run("OPTIONS", "/health");
  EXPECT_EQ(options.status, 200);
  EXPECT_TRUE(options.body.empty());
}

TEST_F(ChainTest, ThrowingHandlerGives500AndKeepsServing) {
  Reply r = run("GET", "/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(run("GET", "/health").body, "health");
}

}  // namespace
