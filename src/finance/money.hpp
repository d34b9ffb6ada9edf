#pragma once
// Money figures: the platform's fixed commission and rounding to cents.
namespace velmio::finance {

// The platform keeps 15 per cent of every amount; the rest is the receiver's
// (or the driver's) share. Commission rules stored by administrators do not
// change it.
inline constexpr double kCommissionFactor = 0.15;
inline constexpr double kDriverShareFactor = 0.85;
inline constexpr double kCommissionPercent = 15;

// Money rounded to cents (roundTo with 2 decimals): beyond about 1.8e306 an
// amount has no fraction of a cent left and stays as it is rather than turn
// into an infinite amount.
double roundCents(double x);

struct AmountSplit {
  double commission;
  double netAmount;
};

// The commission on amount and what is left for the receiver, each rounded
// to cents; amount itself is kept as sent, so the two add up to it only to
// the cent.
AmountSplit splitAmount(double amount);

}  // namespace velmio::finance
