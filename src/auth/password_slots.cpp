/*
 * Builds the one AddressSlots object that logins and registrations share, so both draw on the same
 * limits per address; the environment is read on the first call.
 */
#include "auth/password_slots.hpp"

#include "base/env_number.hpp"

namespace velmio {

AddressSlots& passwordSlots() {
  static AddressSlots slots([] {
    AddressSlots::Rule r;
    r.perAddress = static_cast<std::size_t>(positiveFromEnvironment("PASSWORD_CHECKS_PER_ADDRESS").value_or(3));
    r.waiting = static_cast<std::size_t>(positiveFromEnvironment("PASSWORD_WAITING_PER_ADDRESS").value_or(256));
    // Capped at one hour, whatever the setting.
    const auto wait = std::min<std::int64_t>(positiveFromEnvironment("PASSWORD_WAIT_SECONDS").value_or(10), 3600);
    r.maxWait = std::chrono::seconds(wait);
    return r;
  }());
  return slots;
}

}  // namespace velmio
