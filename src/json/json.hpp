#pragma once
// JSON values as the service writes them.
//
// Object members coming from a map are written in ascending byte order of
// their keys (JsonObject is a std::map, whose std::string ordering is
// byte-wise). Fixed records keep their declared order (JsonRecord).
// RawNumber carries a decimal exactly as the database stored it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmio {

class Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::map<std::string, Json>;
using JsonRecord = std::vector<std::pair<std::string, Json>>;

struct RawNumber {
  std::string text;  // written verbatim; must already be valid JSON number text
  bool operator==(const RawNumber&) const = default;
};

class Json {
 public:
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, double, RawNumber,
                             std::string, JsonArray, JsonObject, JsonRecord>;

  Json() : v_(nullptr) {}
  Json(std::nullptr_t) : v_(nullptr) {}
  Json(bool b) : v_(b) {}
  Json(int i) : v_(std::int64_t{i}) {}
  Json(long i) : v_(std::int64_t{i}) {}
  Json(long long i) : v_(std::int64_t{i}) {}
  Json(unsigned i) : v_(std::int64_t{i}) {}
  Json(double d) : v_(d) {}
  Json(RawNumber n) : v_(std::move(n)) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(JsonArray a) : v_(std::move(a)) {}
  Json(JsonObject o) : v_(std::move(o)) {}
  Json(JsonRecord r) : v_(std::move(r)) {}

  const Value& value() const { return v_; }
  Value& value() { return v_; }

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isNumber() const {
    return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<double>(v_) ||
           std::holds_alternative<RawNumber>(v_);
  }
  bool isObject() const { return std::holds_alternative<JsonObject>(v_); }
  bool isArray() const { return std::holds_alternative<JsonArray>(v_); }

  // Accessors; calling the wrong one throws std::bad_variant_access.
  const std::string& str() const { return std::get<std::string>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const JsonObject& obj() const { return std::get<JsonObject>(v_); }
  JsonObject& obj() { return std::get<JsonObject>(v_); }
  const JsonArray& arr() const { return std::get<JsonArray>(v_); }
  JsonArray& arr() { return std::get<JsonArray>(v_); }
  // Any numeric alternative as a double (RawNumber parsed with strtod).
  double number() const;

  // Member of an object (JsonObject or JsonRecord); null Json when absent or not an object.
  const Json& operator[](std::string_view key) const;

  bool operator==(const Json&) const = default;

 private:
  Value v_;
};

// Appends the JSON text of v (no trailing line end) to out. Returns false when
// v holds a value JSON cannot carry (a NaN or infinite double); out is then
// left in an unspecified state.
bool appendJson(std::string& out, const Json& v);
// The JSON text of v (no trailing line end); empty when v cannot be encoded.
std::string toJson(const Json& v);
// Appends s as a JSON string literal, with the service's escapes
// (\u003c \u003e \u0026 \u2028 \u2029, control characters, invalid UTF-8 as \ufffd).
void appendJsonString(std::string& out, std::string_view s);
// Appends the shortest text that reads back to d (27, 22.5, 1e-7, 1e+21).
// Returns false (writing nothing) for a non-finite value.
bool appendNumber(std::string& out, double d);

}  // namespace velmio
