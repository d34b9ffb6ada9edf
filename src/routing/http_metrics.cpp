/*
 * Counts requests by route, method and status, sorts their durations into buckets and tracks how
 * many are in flight, all with atomics and no lock. Figures are spread over shards so that threads
 * seldom write the same memory; inFlight and snapshot add the shards up. A request calls started
 * once and finished once, while counted adds to the request counts alone. Readers do not stop
 * writers, so a snapshot taken under load may hold one part of a request's figures and not yet
 * another.
 */
#include "routing/http_metrics.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace velmio {
namespace {

// Each figure is a counter of its own and no other data is published through it, so atomicity is
// enough and no ordering is needed.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Method labels: the standard methods, and "other" for any other token.
constexpr std::array<std::string_view, 10> kMethods = {"GET",     "HEAD",  "POST",  "PUT",   "DELETE",
                                                       "OPTIONS", "PATCH", "TRACE", "CONNECT", "other"};

// The loop stops before the last entry, which is the result for any token not found. The
// comparison is case-sensitive, so "get" counts as "other".
std::uint32_t methodIndex(std::string_view m) {
  for (std::uint32_t i = 0; i + 1 < kMethods.size(); ++i)
    if (kMethods[i] == m) return i;
  return kMethods.size() - 1;
}

// Threads take shards in turn; more threads than shards share them.
constexpr std::size_t kShards = 4;
// (method, status) pairs one route keeps per shard; a route meets a few.
constexpr std::size_t kCells = 24;

constexpr std::array<std::uint64_t, HttpMetrics::kBucketBounds.size()> boundsInNanoseconds() {
  std::array<std::uint64_t, HttpMetrics::kBucketBounds.size()> out{};
  // Adding 0.5 rounds to the nearest nanosecond, because the product of a decimal fraction and 1e9
  // may land just below the whole number. A bound of 0.25 seconds becomes 250000000.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint64_t>(HttpMetrics::kBucketBounds[i] * 1e9 + 0.5);
  return out;
}
constexpr auto kBoundsNs = boundsInNanoseconds();

std::atomic<std::size_t> nextShard{0};

}  // namespace

// One route's figures in one shard. A cell's key is (method + 1) << 16 |
// status, 0 while free; a key once set never changes.
struct alignas(64) HttpMetrics::Slot {
  struct Cell {
    std::atomic<std::uint32_t> key{0};
    std::atomic<std::uint64_t> count{0};
  };
  std::array<std::atomic<std::uint64_t>, kBuckets> buckets{};
  std::atomic<std::uint64_t> nanoseconds{0};
  std::atomic<std::uint64_t> overflow{0};  // pairs past the cells
  std::array<Cell, kCells> cells{};
};

struct HttpMetrics::Shard {
  std::unique_ptr<Slot[]> slots;
  // On a cache line of its own: every start and finish writes it, while the slots pointer beside
  // it is only read after construction.
  alignas(64) std::atomic<std::int64_t> inFlight{0};
};

HttpMetrics::HttpMetrics(std::vector<std::string> routes)
    : routes_(std::move(routes)), shards_(std::make_unique<Shard[]>(kShards)) {
  // The extra last slot takes requests that matched no route. It must be added before the slot
  // arrays are sized from routes_, which does not change afterwards.
  routes_.emplace_back(kUnmatched);
  for (std::size_t i = 0; i < kShards; ++i) shards_[i].slots = std::make_unique<Slot[]>(routes_.size());
}

// Defined here because destroying the shards needs the complete Shard and Slot types, which the
// header does not have.
HttpMetrics::~HttpMetrics() = default;

HttpMetrics::Shard& HttpMetrics::shard() {
  // Chosen at a thread's first call and kept for its lifetime. The first four threads get shards 0
  // to 3 and the fifth gets 0 again.
  thread_local const std::size_t mine = nextShard.fetch_add(1, kRelaxed) % kShards;
  return shards_[mine];
}

void HttpMetrics::started() { shard().inFlight.fetch_add(1, kRelaxed); }

// The cells form a small hash table with linear probing, filled without a lock. Since keys never
// change and a pair is always probed in the same order, a pair takes at most one cell per slot.
void HttpMetrics::count(Slot& slot, std::string_view method, int status) {
  const std::uint32_t m = methodIndex(method);
  const std::uint32_t s = status > 0 && status < 1000 ? static_cast<std::uint32_t>(status) : 0;
  // GET with status 200 gives 1 << 16 | 200 = 65736. The + 1 keeps the key from being 0, the mark
  // of a free cell, even for GET with a status outside 1 to 999, which is stored as 0.
  const std::uint32_t key = (m + 1) << 16 | s;
  // GET 200 starts at 1400 % 24 = 8 and POST 200 at 1402 % 24 = 10, so common pairs tend to start
  // apart.
  std::size_t at = (s * 7 + m) % kCells;
  for (std::size_t probe = 0; probe < kCells; ++probe, at = (at + 1) % kCells) {
    auto& cell = slot.cells[at];
    std::uint32_t seen = cell.key.load(kRelaxed);
    // When another thread takes the cell first, the failed exchange puts that thread's key into
    // seen. If it is the same pair, the next test matches and the count goes here; if not, the
    // probe moves on.
    if (seen == 0 && cell.key.compare_exchange_strong(seen, key, kRelaxed)) seen = key;
    if (seen == key) {
      cell.count.fetch_add(1, kRelaxed);
      return;
    }
  }
  slot.overflow.fetch_add(1, kRelaxed);
}

void HttpMetrics::counted(std::size_t slot, std::string_view method, int status) {
  // Any index past the routes lands in the last slot, the one for unmatched requests.
  count(shard().slots[std::min(slot, routes_.size() - 1)], method, status);
}

void HttpMetrics::finished(std::size_t slot, std::string_view method, int status, std::chrono::nanoseconds took) {
  Shard& mine = shard();
  Slot& s = mine.slots[std::min(slot, routes_.size() - 1)];
  count(s, method, status);
  // A negative duration is raised to 0 before it becomes unsigned; otherwise it would turn into a
  // huge one.
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count()));
  // Bounds are inclusive: a duration equal to a bound falls in that bound's bucket. One above
  // every bound ends at index kBoundsNs.size(), so buckets needs one entry more than there are
  // bounds.
  std::size_t bucket = 0;
  while (bucket < kBoundsNs.size() && ns > kBoundsNs[bucket]) ++bucket;
  s.buckets[bucket].fetch_add(1, kRelaxed);
  s.nanoseconds.fetch_add(ns, kRelaxed);
  // May run on another thread than started did, so a single shard's value can go below zero; only
  // the sum over the shards has a meaning.
  mine.inFlight.fetch_sub(1, kRelaxed);
}

std::int64_t HttpMetrics::inFlight() const {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < kShards; ++i) n += shards_[i].inFlight.load(kRelaxed);
  // The shards are read one after another, so a finish may be seen without its start, and the sum
  // can briefly be negative.
  return std::max<std::int64_t>(0, n);
}

std::vector<HttpMetrics::RouteFigures> HttpMetrics::snapshot() const {
  std::vector<RouteFigures> out;
  for (std::size_t r = 0; r < routes_.size(); ++r) {
    RouteFigures f;
    f.route = routes_[r];
    // Each shard fills its cells on its own, so the same pair may sit at different positions;
    // adding up by key joins them.
    std::map<std::uint32_t, std::uint64_t> byKey;  // (method + 1) << 16 | status; 0: overflow
    std::uint64_t nanoseconds = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
      const Slot& s = shards_[i].slots[r];
      for (const auto& cell : s.cells)
        if (std::uint32_t key = cell.key.load(kRelaxed)) byKey[key] += cell.count.load(kRelaxed);
      if (std::uint64_t n = s.overflow.load(kRelaxed)) byKey[0] += n;
      for (std::size_t b = 0; b < kBuckets; ++b) f.buckets[b] += s.buckets[b].load(kRelaxed);
      nanoseconds += s.nanoseconds.load(kRelaxed);
    }
    for (auto [key, n] : byKey) {
      // A cell's key is set before its first count is added, so a reader can meet a key whose
      // count is still 0.
      if (n == 0) continue;
      // Undoes the packing: 65736 >> 16 is 1, which gives index 0, GET, and the low 16 bits give
      // 200. Overflowed pairs are reported as "other" with status 0.
      std::string_view method = key == 0 ? kMethods.back() : kMethods[(key >> 16) - 1];
      f.requests.push_back({method, static_cast<int>(key & 0xffff), n});
    }
    // Summed from the buckets and not from the requests, because counted adds requests that have
    // no duration.
    for (auto n : f.buckets) f.observed += n;
    f.seconds = static_cast<double>(nanoseconds) / 1e9;
    // Routes that have had no traffic are left out.
    if (!f.requests.empty() || f.observed) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace velmio
