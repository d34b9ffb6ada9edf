// Counting failures per key: the lock a count earns, its doubling, the window.
#include <gtest/gtest.h>

#include "auth/email_text.hpp"
#include "auth/failure_windows.hpp"

namespace velmio {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The limit is 3 and the first lock 30 s. The third failure, at 2 s, locks until 32 s; the fourth,
// at 40 s, earns 60 s and locks until 100 s; the fifth, at 101 s, earns 120 s.
TEST(FailureWindows, LocksAtTheLimitAndDoublesAfter) {
  FailureWindows w(WindowRule{3, seconds(900), seconds(30), seconds(900)});
  // Times are passed in, so the test steps through minutes without sleeping.
  const auto t0 = FailureWindows::Clock::time_point{} + seconds(1000);
  struct Step {
    seconds at;
    milliseconds earned;
  } steps[] = {
      {seconds(0), milliseconds(0)},   {seconds(1), milliseconds(0)},
      {seconds(2), seconds(30)},       // the limit-th failure
      {seconds(40), seconds(60)},      // after the lock: doubled
      {seconds(101), seconds(120)},
  };
  for (const Step& s : steps) EXPECT_EQ(w.add("k", t0 + s.at), s.earned) << s.at.count();
  EXPECT_EQ(w.lockedFor("k", t0 + seconds(101)), seconds(120));
  EXPECT_EQ(w.lockedFor("other", t0 + seconds(101)), milliseconds(0));
  EXPECT_EQ(w.failures("k", t0 + seconds(102)), 5);
}

// With a limit of 1 the first failure already locks. The third, at 92 s, would double 60 s to 120
// s but is held to 100 s, so its lock ends at 192 s; by 400 s more than the 100 s window has
// passed.
TEST(FailureWindows, BackOffStopsAtItsCeilingAndTheWindowStartsOver) {
  FailureWindows w(WindowRule{1, seconds(100), seconds(30), seconds(100)});
  const auto t0 = FailureWindows::Clock::time_point{} + seconds(1000);
  EXPECT_EQ(w.add("k", t0), seconds(30));
  EXPECT_EQ(w.add("k", t0 + seconds(31)), seconds(60));
  EXPECT_EQ(w.add("k", t0 + seconds(92)), seconds(100));
  // Quiet for a whole window after the lock ended: a fresh count.
  EXPECT_EQ(w.failures("k", t0 + seconds(400)), 0);
  EXPECT_EQ(w.add("k", t0 + seconds(400)), seconds(30));
  // The lock earned at 400 s would still run at 401 s, so forgetting must drop it along with the
  // count.
  w.forget("k");
  EXPECT_EQ(w.lockedFor("k", t0 + seconds(401)), milliseconds(0));
}

// Trimming keeps the case, while the key also lowers it. A domain needs no dot, but none of its
// labels may be empty.
TEST(EmailText, KeysAndShapes) {
  EXPECT_EQ(trimmedEmail(" \tAna@X.com\r\n"), "Ana@X.com");
  EXPECT_EQ(emailKey(" Ana.Souza@Example.COM "), "ana.souza@example.com");
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"a@b", true},        {"a.b+c@d.e.f", true}, {"not-an-email", false}, {"@b.c", false},
               {"a@", false},        {"a@b@c", false},      {"a b@c.d", false},      {"a@.b", false},
               {"a@b.", false},      {"a@b..c", false},     {"a@b\x01.c", false},    {"", false}};
  for (const Case& c : cases) EXPECT_EQ(looksLikeEmail(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace velmio
