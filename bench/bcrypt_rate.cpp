// Raw bcrypt throughput on this machine: N threads hashing one password with
// a $2a$ cost-10 setting (as a login's compare does) for a fixed time.
//   bcrypt_rate THREADS SECONDS   -> prints "hashes_per_sec <rate>"
#include <crypt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  // Salt and cost as the service stores them; the salt's value does not matter.
  const char* setting = "$2a$10$abcdefghijklmnopqrstuu";
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> pool;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      auto data = std::make_unique<crypt_data>();
      while (!stop.load(std::memory_order_relaxed)) {
        if (!crypt_r("storm-password", setting, data.get())) std::abort();
        done.fetch_add(1, std::memory_order_relaxed);
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("hashes_per_sec %.2f\n", done.load() / elapsed);
}
