#pragma once
// The caps that bound what one realtime client can hold, read from the
// environment at start-up (positive whole numbers; anything else keeps the
// default of the options):
//   REALTIME_QUEUE_PACKETS, REALTIME_QUEUE_BYTES
//       packets waiting to go out to one session (EngineOptions)
//   REALTIME_ATTACHMENTS, REALTIME_ATTACHMENT_BYTES
//       binary parts of one received packet (SioOptions)
//   REALTIME_PENDING_EVENTS, REALTIME_PENDING_EVENT_BYTES
//       events of one socket waiting to be handled (SioOptions)
#include "realtime/socketio/sio_server.hpp"

namespace velmio::rt {

void applyLimitsFromEnvironment(EngineOptions& engine, SioOptions& sio);

}  // namespace velmio::rt
