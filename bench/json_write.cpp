// Throughput of the reply writer on a list of ride-like row maps, next to
// nlohmann::json::dump on the same data as a yardstick.
//   json_write [ROWS] [ROUNDS]  -> prints MB/s and rows/s for both, and the ratio
// Built by CMake: target bench_json_write, in <build>/bench/json_write (bench/CMakeLists.txt).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "json/json.hpp"

using namespace velmio;

// Builds the same rows twice, once as the project's own Json document and once as an nlohmann
// array, then times turning each whole document into text over the same number of rounds. Both
// documents are finished before the first clock read, so building them costs neither side
// anything.
int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;

  JsonArray list;
  nlohmann::json ref = nlohmann::json::array();
  for (int i = 0; i < rows; ++i) {
    JsonObject row{
        {"id", "3f1c2a9e-8d6b-4c1e-9a7f-0b2d4e6f8a10"},
        {"driverId", "7a2b3c4d-5e6f-4a1b-8c9d-0e1f2a3b4c5d"},
        {"originAddress", "Av. Paulista, 1578 - Bela Vista, São Paulo - SP"},
        {"destinationAddress", "Rua Augusta & Alameda Santos <esquina>"},
        {"originLat", -23.5613 - i * 1e-5},
        {"originLng", -46.6565 + i * 1e-5},
        {"destLat", -23.5505199},
        {"destLng", -46.6333094},
        {"price", RawNumber{"12.50"}},
        {"seats", 3},
        {"availableSeats", i % 4},
        {"status", "OPEN"},
        {"departureTime", "2026-03-05T07:08:09.045Z"},
        {"createdAt", "2026-03-01T10:00:00.123Z"},
        {"distanceKm", 7.3},
    };
    // The row is copied into the list, not moved, because the loop below still reads it to fill
    // the reference object.
    list.emplace_back(row);
    nlohmann::json r;
    // The typed branches carry texts, doubles and integers over as they are. The price is a
    // RawNumber, matches none of them and becomes the double 12.5.
    for (const auto& [k, v] : row) {
      if (v.isString()) r[k] = v.str();
      else if (std::holds_alternative<double>(v.value())) r[k] = std::get<double>(v.value());
      else if (std::holds_alternative<std::int64_t>(v.value())) r[k] = std::get<std::int64_t>(v.value());
      else r[k] = 12.5;
    }
    ref.push_back(std::move(r));
  }
  const Json doc(std::move(list));

  using clock = std::chrono::steady_clock;
  std::size_t bytes = 0;
  auto t0 = clock::now();
  // Adding up the sizes gives the byte total for MB/s and puts each result to use.
  for (int k = 0; k < rounds; ++k) bytes += toJson(doc).size();
  const double ours = std::chrono::duration<double>(clock::now() - t0).count();

  std::size_t refBytes = 0;
  t0 = clock::now();
  for (int k = 0; k < rounds; ++k) refBytes += ref.dump().size();
  const double theirs = std::chrono::duration<double>(clock::now() - t0).count();

  std::printf("writer   %.1f MB/s  %.0f rows/s\n", bytes / ours / 1e6, rows * double(rounds) / ours);
  std::printf("nlohmann %.1f MB/s  %.0f rows/s\n", refBytes / theirs / 1e6, rows * double(rounds) / theirs);
  // Both sides write the same rows, so the inverse ratio of times is the ratio of rows/s: 0.5 s
  // against 1.0 s prints 2.00, and above 1 the writer is faster.
  std::printf("rows_per_sec_ratio_writer_over_nlohmann %.2f\n", theirs / ours);
}
