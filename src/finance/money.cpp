#include "finance/money.hpp"

#include <cmath>

namespace velmio::finance {

double roundCents(double x) {
  const double cents = x * 100;
  // Beyond about 1.8e306 the product overflows to infinity. Such a value has
  // had no fraction of a cent for a long way already, so it stays as it is
  // rather than turn into an infinite amount of money.
  if (!std::isfinite(cents)) return x;
  return std::round(cents) / 100;
}

AmountSplit splitAmount(double amount) {
  const double commission = roundCents(amount * kCommissionFactor);
  return AmountSplit{commission, roundCents(amount - commission)};
}

}  // namespace velmio::finance
