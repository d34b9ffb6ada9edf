#pragma once
// A small thread pool for CPU-heavy work, so that I/O threads never block on it.
#include <utility>

#include <boost/asio/awaitable.hpp>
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmio
