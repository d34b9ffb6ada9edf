#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/log.hpp"

namespace {

// Points standard output at a temporary file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() {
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

  velmio::deferRequestLogWrites(nullptr);
  velmio::logRequest("direct");
  EXPECT_EQ(messages(out.text()).back(), "direct");
  for (auto write : deferred) write();  // a late deferred call finds nothing left
  EXPECT_EQ(messages(out.text()).size(), 5u);
}

// Everything that could break or reorder a line, or is not text, is escaped.
TEST(LogText, EscapesWhatCouldBreakOrReorderALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, São Paulo €", "plain text, São Paulo €"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"next\u0085line", "next\\u0085line"},          // C1 control NEL
      {"\u0080\u009f\u00a0", "\\u0080\\u009f\u00a0"},  // C1 range; no-break space is text
      {"line\u2028para\u2029", "line\\u2028para\\u2029"},
      {"\u202eevil\u2066\u200f", "\\u202eevil\\u2066\\u200f"},  // reordering marks
      {"back\\slash", "back\\\\slash"},
      {"bad \xff\xc3 utf8 \xed\xa0\x80", "bad \\xff\\xc3 utf8 \\xed\\xa0\\x80"},  // lone, cut, surrogate
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"emoji \U0001F600", "emoji \U0001F600"},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(velmio::escapeLogText(text), logged) << text;
  EXPECT_EQ(velmio::escapeLogText("say \"hi\"", "\""), "say \\\"hi\\\"");
}

// The process log writes one line per call, whatever the text holds.
TEST(LogText, ProcessLogLinesStayOneLine) {
  testing::internal::CaptureStderr();
  velmio::logLine("db error: invalid input \"x\n2026/01/01 00:00:00 forged\u2028\"");
  const std::string written = testing::internal::GetCapturedStderr();
  ASSERT_EQ(messages(written).size(), 1u) << written;
  EXPECT_EQ(messages(written)[0], "db error: invalid input \"x\\n2026/01/01 00:00:00 forged\\u2028\"");
}

}  // namespace
