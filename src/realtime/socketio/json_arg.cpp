/*
 * Yields an event argument as text: top-level binary and strings come back raw, so the string {}
 * gains no quotes.
 */
#include "realtime/socketio/json_arg.hpp"

namespace velmio {

std::string jsonArg(const rt::SioValue& arg) {
  if (arg.is_binary()) {
    const auto& bytes = arg.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  if (arg.is_string()) return arg.get<std::string>();
  std::string out;
  std::vector<std::string> parts;
  rt::appendSioJson(out, arg, parts);
  return out;
}

}  // namespace velmio
