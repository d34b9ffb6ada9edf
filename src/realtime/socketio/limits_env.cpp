/*
 * Replaces caps in the engine and Socket.IO options with numbers found in the environment, leaving
 * a field as the caller set it when its variable yields none. Call it before constructing
 * SioServer, which takes its options by value.
 */
#include "realtime/socketio/limits_env.hpp"

#include "base/env_number.hpp"

namespace velmio::rt {
namespace {

void positiveEnv(const char* name, std::size_t& into) {
  if (auto n = positiveFromEnvironment(name)) into = static_cast<std::size_t>(*n);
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
