#pragma once
// Values carried by Socket.IO packets: JSON documents that may hold binary
// parts (attachments). Members keep the order in which they arrived.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace velmio::rt {

using SioValue = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted from a peer.
inline constexpr int kMaxJsonDepth = 512;

// Parses JSON text; nullopt when it is not one complete JSON value or nests
// deeper than kMaxJsonDepth.
std::optional<SioValue> parseSioJson(std::string_view text);

// JSON text with the service's string escapes. Binary parts are written as
// {"_placeholder":true,"num":n} and appended, in order, to attachments.
// Non-finite numbers are written as null.
void appendSioJson(std::string& out, const SioValue& v, std::vector<std::string>& attachments);

// A binary part holding these bytes.
SioValue sioBinary(std::string_view bytes);

// The service's JSON values as packet values.
SioValue toSioValue(const Json& v);

}  // namespace velmio::rt
