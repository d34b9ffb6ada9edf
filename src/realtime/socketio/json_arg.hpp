#pragma once
#include <string>

#include "realtime/socketio/sio_value.hpp"

namespace velmio {

// One event argument as JSON text: binary parts as their bytes, a string as
// itself (a client may send the payload's JSON text), anything else encoded.
std::string jsonArg(const rt::SioValue& arg);

}  // namespace velmio
