// Database rows as JSON values, by column type.
#include "db/rows.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "text/hex_digit.hpp"
#include "text/time_format.hpp"

namespace velmio {

namespace {

using Convert = Json (*)(std::string_view text);

Json integerValue(std::string_view t) {
  std::int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::string(t);
  return Json(static_cast<long long>(v));
}

// PostgreSQL writes doubles in their shortest exact form; NaN and the
// infinities have no JSON number, so they stay texts.
Json floatValue(std::string_view t) {
  if (t == "NaN" || t == "Infinity" || t == "-Infinity") return std::string(t);
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::string(t);
  return Json(v);
}

// numeric: the digits as stored, scale kept; any zero is 0.
Json numericValue(std::string_view t) {
  if (t.empty() || t == "NaN" || t == "Infinity" || t == "-Infinity") return std::string(t);
  if (t.find_first_of("123456789") == std::string_view::npos) return RawNumber{"0"};
  return RawNumber{std::string(t)};
}

Json boolValue(std::string_view t) { return Json(t == "t" || t == "true"); }

Json timeValue(std::string_view t) {
  if (auto tp = parsePgTimestamp(t)) return isoZ(*tp);
  return std::string(t);  // infinity and the like
}

Json fromParsed(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::boolean:
      return Json(j.get<bool>());
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
      return Json(j.get<double>());
    case T::string:
      return Json(j.get_ref<const std::string&>());
    case T::array: {
      JsonArray a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(fromParsed(e));
      return Json(std::move(a));
    }
    case T::object: {
      JsonObject o;
      for (const auto& [k, v] : j.items()) o[k] = fromParsed(v);
      return Json(std::move(o));
    }
    default:
      return Json();
  }
}

Json jsonValue(std::string_view t) {
  auto parsed = nlohmann::json::parse(t.begin(), t.end(), nullptr, false);
  if (parsed.is_discarded()) return std::string(t);
  return fromParsed(parsed);
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// bytea in PostgreSQL's hex form (\x4142), or in the older escape form.
Json byteaValue(std::string_view t) {
  std::string out;
  if (t.size() >= 2 && t[0] == '\\' && t[1] == 'x') {
    out.reserve((t.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < t.size(); i += 2) {
      const int hi = hexDigitValue(t[i]), lo = hexDigitValue(t[i + 1]);
      if (hi < 0 || lo < 0) return std::string(t);
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') {
      out.push_back(t[i]);
    } else if (i + 1 < t.size() && t[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < t.size() && isOctal(t[i + 1]) && isOctal(t[i + 2]) && isOctal(t[i + 3])) {
      out.push_back(static_cast<char>((t[i + 1] - '0') * 64 + (t[i + 2] - '0') * 8 + (t[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back('\\');
    }
  }
  return out;
}

Json textValue(std::string_view t) { return std::string(t); }

// Column type OIDs and how their text form becomes JSON; any other type
// (text, varchar, enums, uuid, ...) is a string.
struct TypeCase {
  unsigned oid;
  Convert convert;
};
constexpr TypeCase kTypes[] = {
    {16, boolValue},       // bool
    {17, byteaValue},      // bytea
    {20, integerValue},    // int8
    {21, integerValue},    // int2
    {23, integerValue},    // int4
    {26, integerValue},    // oid
    {114, jsonValue},      // json
    {700, floatValue},     // float4
    {701, floatValue},     // float8
    {1082, timeValue},     // date
    {1114, timeValue},     // timestamp
    {1184, timeValue},     // timestamptz
    {1700, numericValue},  // numeric
    {3802, jsonValue},     // jsonb
};

Convert converterFor(unsigned oid) {
  for (const auto& c : kTypes)
    if (c.oid == oid) return c.convert;
  return textValue;
}

}  // namespace

Json columnValue(const db::Result& r, int row, int col) {
  if (r.isNull(row, col)) return Json();
  return converterFor(r.colType(col))(r.text(row, col));
}

RowsResult rowsToMaps(const db::Result& r) {
  RowsResult out;
  if (!r.ok()) {
    out.error = r.error();
    return out;
  }
  const int rows = r.rows(), cols = r.cols();
  std::vector<Convert> convert(static_cast<std::size_t>(cols));
  std::vector<std::string> names(static_cast<std::size_t>(cols));
  for (int c = 0; c < cols; ++c) {
    convert[c] = converterFor(r.colType(c));
    names[c] = std::string(r.colName(c));
  }
  out.rows.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    RowMap m;
    // Assigned in column order, so the later of two same-named columns wins.
    for (int c = 0; c < cols; ++c) m[names[c]] = r.isNull(i, c) ? Json() : convert[c](r.text(i, c));
    out.rows.push_back(std::move(m));
  }
  return out;
}

Json toJsonList(std::vector<RowMap> rows) {
  JsonArray a;
  a.reserve(rows.size());
  for (auto& m : rows) a.emplace_back(std::move(m));
  return Json(std::move(a));
}

void stripPassword(RowMap& user) { user.erase("password"); }

}  // namespace velmio
