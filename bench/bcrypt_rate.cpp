// Raw bcrypt throughput on this machine: N threads hashing one password with
// a $2a$ cost-10 setting (as a login's compare does) for a fixed time.
//   bcrypt_rate THREADS SECONDS
// prints "hashes_per_sec <rate>" and "cpu_ms_per_hash <CPU time of one hash>".
#include <crypt.h>
#include <sys/resource.h>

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
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  const double cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  std::printf("hashes_per_sec %.2f\n", done.load() / elapsed);
  std::printf("cpu_ms_per_hash %.2f\n", cpu * 1000 / static_cast<double>(done.load()));
}
