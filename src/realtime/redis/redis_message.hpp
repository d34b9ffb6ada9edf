#pragma once
// Room emits as they travel between service processes on the Redis channel.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/socketio/sio_value.hpp"

namespace velmio::rt {

// The one pub/sub channel every process publishes its room emits on and
// listens to.
inline constexpr std::string_view kRoomChannel = "velmio:rooms";

// One room emit: namespace, room, event and arguments as passed to the room
// emit of the publishing process.
struct RoomEmit {
  std::string nsp;
  std::string room;
  std::string event;
  SioValue args = SioValue::array();
};

// One message on the channel: the room emits one process made since its last
// message, in order. Its text is one JSON object:
//
//   {"v":1,"from":"<process id>","emits":[
//     {"nsp":"/chat","room":"user:<id>","event":"notification","args":[<argument>, ...]},
//     ...]}
//
//   v      format version, 1; a receiver drops messages of any other version
//          (and anything that is not such an object), so processes of two
//          releases never deliver what they cannot read
//   from   the publishing process's random id: that process has delivered
//          to its own room members already and skips its own messages
//   emits  one object per room emit; args is a JSON array of values without
//          binary parts (emits carrying binary parts stay in their process)
struct RoomMessage {
  std::string from;
  std::vector<RoomEmit> emits;
};

inline constexpr int kRoomMessageVersion = 1;

// The text of one element of "emits"; nullopt when args hold binary parts.
// Encoded by the emitting thread, so that the publishing strand only joins.
std::optional<std::string> encodeRoomEmit(const RoomEmit& e);
// How every message of the process with that id begins: a receiver that
// finds its own prefix skips the message without reading it.
std::string roomMessagePrefix(const std::string& from);
// The message text around emits already encoded (at least one).
std::string encodeRoomMessage(const std::string& from, const std::vector<std::string>& emits,
                              std::size_t first, std::size_t count);
// nullopt for another version or a malformed message (or element).
std::optional<RoomMessage> decodeRoomMessage(std::string_view text);

}  // namespace velmio::rt
