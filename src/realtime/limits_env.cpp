/*
 * Overrides the queue, attachment and pending-event limits from environment variables, each on its
 * own, leaving the caller's value where a variable is unset or unusable.
 */
#include "realtime/limits_env.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velmio::rt {
namespace {

void positiveEnv(const char* name, std::size_t& into) {
  const char* v = std::getenv(name);
  if (!v || !*v) return;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
  // The whole text must be a positive decimal number: "12k", "-5", "0" and a value too large for
  // size_t all leave into unchanged.
  if (ec != std::errc() || *end != '\0' || n == 0) return;
  into = n;
}

}  // namespace

void applyLimitsFromEnvironment(EngineOptions& engine, SioOptions& sio) {
  positiveEnv("REALTIME_QUEUE_PACKETS", engine.maxQueuedPackets);
  positiveEnv("REALTIME_QUEUE_BYTES", engine.maxQueuedBytes);
  positiveEnv("REALTIME_ATTACHMENTS", sio.maxAttachments);
  positiveEnv("REALTIME_ATTACHMENT_BYTES", sio.maxAttachmentBytes);
  positiveEnv("REALTIME_PENDING_EVENTS", sio.maxPendingEvents);
  positiveEnv("REALTIME_PENDING_EVENT_BYTES", sio.maxPendingEventBytes);
}

}  // namespace velmio::rt
