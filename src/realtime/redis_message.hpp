#pragma once
// Room emits as they travel between service processes on the Redis channel.
#include <optional>
#include <string>
#include <string_view>

#include "realtime/sio_value.hpp"

namespace velmio::rt {

// The one pub/sub channel every process publishes its room emits on and
// listens to.
inline constexpr std::string_view kRoomChannel = "velmio:rooms";

// One room emit. The text on the channel is one JSON object:
//
//   {"v":1,"from":"<process id>","nsp":"/chat","room":"user:<id>",
//    "event":"notification","args":[<argument>, ...]}
//
//   v      format version, 1; a receiver drops messages of any other version
//          (and anything that is not such an object), so a rolling upgrade
//          never delivers a payload it cannot read
//   from   the publishing process's random id: that process has delivered
//          to its own room members already and skips its own message
//   nsp    namespace name; room, event: as passed to the room emit
//   args   the event's arguments, a JSON array (values without binary parts:
//          emits carrying binary parts stay in their process)
struct RoomMessage {
  std::string from;
  std::string nsp;
  std::string room;
  std::string event;
  SioValue args = SioValue::array();
};

inline constexpr int kRoomMessageVersion = 1;

// The channel text; nullopt when args hold binary parts.
std::optional<std::string> encodeRoomMessage(const RoomMessage& m);
// nullopt for another version or a malformed message.
std::optional<RoomMessage> decodeRoomMessage(std::string_view text);

}  // namespace velmio::rt
