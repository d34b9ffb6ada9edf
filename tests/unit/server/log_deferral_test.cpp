/*
 * Checks that logRequest holds its lines while a deferral hook is set, writes them in order from
 * one callback, and prints directly again once the hook is cleared. The test points standard
 * output at a temporary file, collects the callbacks it is handed and runs them by hand, reading
 * the file after each step.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/log.hpp"

namespace {

// Points standard output at a temporary file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() {
    // Text still buffered by stdio must leave before the switch, or it would land in the capture
    // file.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~CapturedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  std::string text() const {
    std::string out;
    // The file and standard output share one offset. Reading through to the end leaves it there,
    // so the next log line is appended and overwrites nothing.
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(20));  // after the time prefix
  return out;
}

TEST(RequestLogDeferral, LinesWaitForOneDeferredWriteAndKeepTheirOrder) {
  CapturedStdout out;
  std::vector<void (*)()> deferred;
  velmio::deferRequestLogWrites([&](void (*write)()) { deferred.push_back(write); });

  velmio::logRequest("first");
  velmio::logRequest("second");
  EXPECT_EQ(out.text(), "");
  ASSERT_EQ(deferred.size(), 1u);
  deferred[0]();
  EXPECT_EQ(messages(out.text()), (std::vector<std::string>{"first", "second"}));

  velmio::logRequest("third");
  ASSERT_EQ(deferred.size(), 2u);
  deferred[1]();
  EXPECT_EQ(messages(out.text()), (std::vector<std::string>{"first", "second", "third"}));

  // A large backlog is written at once rather than held.
  std::string big(70 * 1024, 'x');
  velmio::logRequest(big);
  EXPECT_EQ(messages(out.text()).size(), 4u);

  // The hook captures the local vector by reference, so it must be cleared before the test
  // returns.
  velmio::deferRequestLogWrites(nullptr);
  velmio::logRequest("direct");
  EXPECT_EQ(messages(out.text()).back(), "direct");
  for (auto write : deferred) write();  // a late deferred call finds nothing left
  EXPECT_EQ(messages(out.text()).size(), 5u);
}

}  // namespace
