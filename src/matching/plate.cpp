/*
 * Builds a plate number from the current clock reading.
 */
#include "matching/plate.hpp"

#include <chrono>
#include <cmath>

namespace velmio::matching {

double randomFloat() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return static_cast<double>(ns % 1000000) / 1000000.0;
}

std::string plateFrom(double fraction) {
  // A fraction of 0.5 gives 4500 + 1000, so CLP-5500; 0.999999 gives 8999 + 1000, so CLP-9999.
  long n = static_cast<long>(std::floor(fraction * 9000)) + 1000;
  return "CLP-" + std::to_string(n);
}

std::string generatedPlate() { return plateFrom(randomFloat()); }

}  // namespace velmio::matching
