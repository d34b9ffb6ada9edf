#pragma once
// The process's password checks per client address (auth/address_slots.hpp):
// PASSWORD_CHECKS_PER_ADDRESS at once (3 unless set: one more than the
// hashing threads, so they stay busy for one address alone), PASSWORD_WAITING_PER_ADDRESS
// waiting behind them (256), each for at most PASSWORD_WAIT_SECONDS (10).
#include "auth/address_slots.hpp"

namespace velmio {

AddressSlots& passwordSlots();

}  // namespace velmio
