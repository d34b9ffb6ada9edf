#pragma once
// Password checks under way per client address. An address may have a few
// at once; the next ones wait in arrival order (not refused: a client that
// sends many at once is slowed, not spinning), and only a long line or a long
// wait is refused. So one address can never fill the hashing queue that
// every other client's login goes through.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace velmio {

class AddressSlots {
 public:
  struct Rule {
    std::size_t perAddress = 3;    // checks under way at once
    std::size_t waiting = 256;     // waiting behind them, per address
    std::chrono::milliseconds maxWait{10'000};
  };

  // A taken slot; given back when destroyed (to the first waiter, if any).
  class Slot {
   public:
    Slot() = default;
    Slot(AddressSlots* owner, std::string address) : owner_(owner), address_(std::move(address)) {}
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), address_(std::move(o.address_)) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot();

   private:
    AddressSlots* owner_ = nullptr;
    std::string address_;
  };

  explicit AddressSlots(Rule rule);
  ~AddressSlots();

  // A slot for address, after waiting for one if need be; nullopt when
  // rule.waiting requests already wait for that address or the wait passed
  // rule.maxWait.
  boost::asio::awaitable<std::optional<Slot>> take(std::string address);

 private:
  void giveBack(const std::string& address);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmio
