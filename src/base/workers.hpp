#pragma once
// A small thread pool for CPU-heavy work, so that I/O threads never block on it.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>

namespace velmio {

class Workers {
 public:
  explicit Workers(int threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs fn on a worker thread; the awaiting coroutine resumes on its own
  // executor when fn has returned. Exceptions thrown by fn propagate.
  boost::asio::awaitable<void> run(std::function<void()> fn);
  // The same, unless limit jobs are already waiting or running: then fn is
  // not run and the answer, at once, is false.
  boost::asio::awaitable<bool> tryRun(std::function<void()> fn, std::size_t limit);
  // Jobs waiting or running now.
  std::size_t pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmio
