/*
 * Commission is rounded first and the net amount taken from the rounded figure: 99.99 splits into
 * 15 and 84.99.
 */
#include "finance/money.hpp"

#include "text/rounding.hpp"

namespace velmio::finance {

double roundCents(double x) { return roundTo(x, 2); }

AmountSplit splitAmount(double amount) {
  const double commission = roundCents(amount * kCommissionFactor);
  return AmountSplit{commission, roundCents(amount - commission)};
}

}  // namespace velmio::finance
