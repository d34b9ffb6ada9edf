/*
 * Converts packet values from and to JSON text and builds them from the service's own Json type.
 * Incoming text passes a nesting check in parseSioJson before the parser sees it. Outgoing values
 * are written by appendSioJson, which calls itself for each nested value and moves binary parts
 * out of the text into a list. The functions share no state, so the caller's string and attachment
 * list are all that carries over between calls.
 */
#include "realtime/socketio/sio_value.hpp"

#include <cmath>

namespace velmio::rt {

namespace {

// Nesting depth of a JSON text, ignoring brackets inside strings.
bool depthWithin(std::string_view text, int limit) {
  // This is a scan, not a parse: bracket kinds are not matched and depth may fall below zero on
  // text such as "]]". The parser rejects that text afterwards.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string and a
      // bracket behind it is still ignored.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 512, the 513th bracket open at the same time fails, and the rest of the
      // text is not read.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<SioValue> parseSioJson(std::string_view text) {
  // Checked before parsing, so text nested too deeply never becomes a value. Code that recurses
  // once per level, as appendSioJson does, then has a bounded depth for parsed values.
  if (!depthWithin(text, kMaxJsonDepth)) return std::nullopt;
  // The last argument turns exceptions off: bad text comes back as a discarded value, which the
  // next line maps to nullopt.
  auto v = SioValue::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

void appendSioJson(std::string& out, const SioValue& v, std::vector<std::string>& attachments) {
  using T = SioValue::value_t;
  switch (v.type()) {
    // A discarded value has no JSON form; writing null keeps the surrounding text valid.
    case T::null:
    case T::discarded:
      out += "null";
      break;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    // Kept apart from the signed case so that values above the int64 range, such as
    // 18446744073709551615, keep their digits.
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case T::number_float:
      if (!appendNumber(out, v.get<double>())) out += "null";
      break;
    case T::string:
      appendJsonString(out, v.get_ref<const std::string&>());
      break;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        // The same list goes down to every level, so parts are numbered across the whole value in
        // the order they are written.
        appendSioJson(out, item, attachments);
      }
      out += ']';
      break;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendSioJson(out, item, attachments);
      }
      out += '}';
      break;
    }
    // The number is the list's size before the part is added, which is the part's index. With an
    // empty list at the start, two binary parts in one array get num 0 and num 1; the order of
    // these two steps must stay.
    case T::binary: {
      const auto& bin = v.get_binary();
      out += "{\"_placeholder\":true,\"num\":";
      out += std::to_string(attachments.size());
      out += '}';
      attachments.emplace_back(bin.begin(), bin.end());
      break;
    }
  }
}

// The bytes are copied into the value, so the view need only be valid during the call.
SioValue sioBinary(std::string_view bytes) {
  return SioValue::binary(SioValue::binary_t::container_type(bytes.begin(), bytes.end()));
}

SioValue toSioValue(const Json& v) {
  struct Visit {
    SioValue operator()(std::nullptr_t) const { return nullptr; }
    SioValue operator()(bool b) const { return b; }
    SioValue operator()(std::int64_t i) const { return i; }
    // JSON has no infinity or NaN, so these become null here already.
    SioValue operator()(double d) const { return std::isfinite(d) ? SioValue(d) : SioValue(nullptr); }
    // The number's text is parsed again, so 12 becomes an integer and 1.5 a double. Text that does
    // not parse as a number gives null and does not throw.
    SioValue operator()(const RawNumber& n) const {
      auto parsed = SioValue::parse(n.text, nullptr, false);
      return parsed.is_number() ? parsed : SioValue(nullptr);
    }
    SioValue operator()(const std::string& s) const { return s; }
    SioValue operator()(const JsonArray& a) const {
      SioValue out = SioValue::array();
      for (const auto& item : a) out.push_back(toSioValue(item));
      return out;
    }
    SioValue operator()(const JsonObject& o) const {
      SioValue out = SioValue::object();
      // ordered_json keeps keys in the order they are first assigned; assigning an existing key
      // again replaces its value in place.
      for (const auto& [k, item] : o) out[k] = toSioValue(item);
      return out;
    }
    SioValue operator()(const JsonRecord& r) const {
      SioValue out = SioValue::object();
      for (const auto& [k, item] : r) out[k] = toSioValue(item);
      return out;
    }
  };
  return std::visit(Visit{}, v.value());
}

}  // namespace velmio::rt
