#pragma once
// The plate of the default scooter a driver gets on first publication.
#include <string>

namespace velmio::matching {

// The sub-millisecond part of the clock as a fraction in [0, 1): Unix time in
// nanoseconds modulo 1,000,000, divided by 1,000,000. Not a random generator.
double randomFloat();

// "CLP-" + floor(fraction * 9000) + 1000, so CLP-1000 to CLP-9999.
std::string plateFrom(double fraction);
std::string generatedPlate();

}  // namespace velmio::matching
