// Rounding to cents and the commission split.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "finance/money.hpp"

namespace velmio::finance {
namespace {

// The results are compared exactly. Both 1.005 and 2.675 are stored just below a half, but times
// 100 they give 100.49999999999999 and exactly 267.5 in double arithmetic, hence 1 and 2.68.
TEST(RoundCents, HalvesGoAwayFromZero) {
  struct Case {
    double x, want;
  };
  // Binary-exact halves of a cent, and values just either side of a half.
  const Case cases[] = {{0.125, 0.13},  {-0.125, -0.13}, {0.375, 0.38},  {2.5, 2.5},
                        {0.005, 0.01},  {1.005, 1},      {-1.005, -1},   {0.0049999, 0},
                        {-0.0, -0.0},   {1e15, 1e15},    {-2.675, -2.68}};
  for (const auto& c : cases) EXPECT_EQ(roundCents(c.x), c.want) << c.x;
}

TEST(RoundCents, KeepsValuesTooLargeToScale) {
  const double max = std::numeric_limits<double>::max();
  // Each of these times 100 exceeds the largest double, even 2e306. Doubles this large have no
  // fraction, so the value itself is the right answer.
  for (double x : {max, -max, 1.7e308, 2e306}) {
    EXPECT_EQ(roundCents(x), x) << x;
    EXPECT_TRUE(std::isfinite(splitAmount(x).commission)) << x;
    EXPECT_TRUE(std::isfinite(splitAmount(x).netAmount)) << x;
  }
}

// The commission is 15%. For 12.5 it is 1.875, rounded to 1.88, and the net is 12.5 - 1.88 =
// 10.62. Rounding 85% separately would give 10.63, and the parts would add up to 12.51.
TEST(SplitAmount, CommissionIsRoundedFirstAndTheNetFromIt) {
  struct Case {
    double amount, commission, net;
  };
  const Case cases[] = {{100, 15, 85},       {12.5, 1.88, 10.62}, {10.1, 1.52, 8.58},
                        {0.1, 0.02, 0.08},   {-10, -1.5, -8.5},   {0, 0, 0},
                        {0.3, 0.05, 0.25},   {33.33, 5, 28.33}};
  for (const auto& c : cases) {
    const AmountSplit s = splitAmount(c.amount);
    EXPECT_EQ(s.commission, c.commission) << c.amount;
    EXPECT_EQ(s.netAmount, c.net) << c.amount;
  }
}

}  // namespace
}  // namespace velmio::finance
